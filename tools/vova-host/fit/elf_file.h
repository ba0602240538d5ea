#pragma once
// What the dynamic loader looks at in a shared library or program: its
// machine, its dynamic symbols with their versions, the libraries and
// symbol versions it needs and the versions it defines, and for MIPS its
// ISA, floating-point ABI and NaN encoding. Reads 32- and 64-bit files of
// either byte order, whatever the machine it runs on, through their program
// headers and dynamic segment as the loader does (section headers only for a
// file without a dynamic segment).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh::elf {

// The file is not an ELF file this reader can take; the text says why.
struct ElfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DynamicSymbol {
    std::string name;     // as stored (mangled)
    bool defined = false;
    bool weak = false;
    std::string version;  // "" for an unversioned symbol
    bool default_version = true;  // false for a hidden (non-default) version
};

struct VersionNeed {
    std::string file;  // the NEEDED name the versions are asked of
    std::vector<std::string> versions;
};

struct MipsAbi {
    int isa_level = 0;  // 1 to 5, 32 or 64
    int isa_rev = 0;    // 0 before MIPS32/64, else 1, 2, 3, 5, 6
    int fp_abi = 0;     // Tag_GNU_MIPS_ABI_FP's values (0 any, 1 double, 3 soft, 5 xx, ...)
    bool nan2008 = false;
    std::string abi;    // "o32", "n32", "n64" or "eabi"
};

struct ElfFile {
    std::string path;
    bool is_64bit = false;
    bool big_endian = false;
    uint16_t type = 0;  // ET_DYN, ET_EXEC, ...
    uint16_t machine = 0;
    uint32_t flags = 0;
    std::vector<std::string> needed;
    std::vector<DynamicSymbol> symbols;
    std::vector<VersionNeed> version_needs;
    std::vector<std::string> version_defs;  // without the file's own base name
    std::string soname;                      // DT_SONAME, "" when none
    std::vector<std::string> rpath;          // DT_RPATH entries, as written
    std::vector<std::string> runpath;        // DT_RUNPATH entries, as written
    std::optional<MipsAbi> mips;
};

// Throws ElfError (one line naming the file) when the file cannot be read,
// is no regular file (read_elf opens nothing else, so a FIFO never blocks
// it), is larger than 512 MiB, is not ELF, or is cut short or inconsistent.
ElfFile read_elf(const std::string& path);
ElfFile parse_elf(const std::string& bytes, const std::string& path);

// "x86-64, 64-bit little-endian", "MIPS, 32-bit little-endian", ...
std::string describe_machine(const ElfFile& file);
// "MIPS32r2", "MIPS1", "MIPS64r6"
std::string describe_isa(const MipsAbi& mips);
// "soft float", "hard float (32-bit CPU, any FPU)", ...
std::string describe_fp_abi(int fp_abi);

}  // namespace vh::elf
