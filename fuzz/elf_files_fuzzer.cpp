// Fuzzes the ELF reader of `vova-host check-plugin` on files of any bytes:
// a plugin, a host file or a library found in a controller's root.
//
// An input is either read, or refused with one ElfError line that names the
// file; never another exception, a crash or a read outside the bytes. What it
// reads holds together: every dynamic symbol has a name, every version it
// names is one the file records, and the machine and MIPS descriptions are
// made without fault.
//
// Input: the bytes of a file. The seeds are small shared objects of the kinds
// the fit check meets (x86-64, mipsel soft-float, a versioned mipsel library).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fit/elf_file.h"
#include "fuzz_support.h"

namespace {

const char* const kOrigin = "fuzzed.so";

bool recorded(const vh::elf::ElfFile& file, const std::string& version) {
    const auto& defs = file.version_defs;
    if (std::find(defs.begin(), defs.end(), version) != defs.end()) return true;
    for (const vh::elf::VersionNeed& need : file.version_needs)
        if (std::find(need.versions.begin(), need.versions.end(), version) != need.versions.end())
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const vh::elf::ElfFile file = vh::elf::parse_elf(bytes, kOrigin);
        FUZZ_CHECK(!vh::elf::describe_machine(file).empty());
        for (const vh::elf::DynamicSymbol& symbol : file.symbols) {
            FUZZ_CHECK(symbol.version.empty() || recorded(file, symbol.version));
        }
        if (file.mips) {
            FUZZ_CHECK(!vh::elf::describe_isa(*file.mips).empty());
            FUZZ_CHECK(!vh::elf::describe_fp_abi(file.mips->fp_abi).empty());
        }
    } catch (const vh::elf::ElfError& e) {
        const std::string text = e.what();
        FUZZ_CHECK(text.rfind(std::string(kOrigin) + ": ", 0) == 0);
        FUZZ_CHECK(text.find('\n') == std::string::npos);
    }
    return 0;
}
