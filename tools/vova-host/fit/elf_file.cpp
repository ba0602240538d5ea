/*
 * Reads an ELF file into a plain description: what it needs, the symbols and versions it offers or
 * wants, and its MIPS ABI. read_elf() loads the file into memory under a size limit, parse_elf()
 * checks the identification bytes and picks a Parser for the 32-bit or 64-bit layout, and the
 * parser fills the ElfFile through bounds-checked reads. Tables are located first, then version
 * names, then symbols, since each step uses what the one before it found. Broken input ends in an
 * ElfError that names the path.
 */
#include "fit/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>


namespace vh::elf {

namespace {

// Section types and flags the system header may lack.
constexpr uint32_t kShtMipsAbiflags = 0x7000002a;
// The ABI field of a MIPS file's header flags, and its values. Flags of 0x70001007 masked this way
// give 0x1000, which is o32.
constexpr uint32_t kMipsAbiMask = 0x0000f000;
constexpr uint32_t kMipsAbiO32 = 0x00001000;
constexpr uint32_t kMipsAbiEabi32 = 0x00003000;
constexpr uint32_t kMipsAbiEabi64 = 0x00004000;
// The number of the floating-point attribute looked for by fp_abi_attribute().
constexpr unsigned kTagGnuMipsAbiFp = 4;
constexpr uint32_t kPtMipsAbiflags = 0x70000003;
// The dynamic tag that carries the number of dynamic symbols on MIPS; symbol_count() prefers it to
// the hash tables.
constexpr int64_t kDtMipsSymtabno = 0x70000011;

// The largest file read: far beyond any shared library or host program a
// controller holds, far below what a 32-bit build machine could allocate.
constexpr uint64_t kLargestFile = uint64_t{512} << 20;

// Bounds-checked reads in the file's own byte order.
class Bytes {
public:
    // Holds references to the contents and the path, not copies, so both must outlive the reader.
    Bytes(const std::string& bytes, bool big_endian, const std::string& path)
        : bytes_(bytes), big_endian_(big_endian), path_(path) {}

    template <typename T>
    T get(uint64_t offset) const {
        require(offset, sizeof(T));
        uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const auto byte = static_cast<unsigned char>(bytes_[offset + i]);
            // Bytes are assembled by shifts, so the host's own byte order and alignment do not
            // matter. The bytes 12 34 read as 16 bits give 0x1234 in a big-endian file and 0x3412
            // in a little-endian one.
            const std::size_t shift = big_endian_ ? 8 * (sizeof(T) - 1 - i) : 8 * i;
            value |= static_cast<uint64_t>(byte) << shift;
        }
        return static_cast<T>(value);
    }

    // A NUL-ended string at `offset` of the table [table, table + size).
    std::string text(uint64_t table, uint64_t size, uint64_t offset) const {
        // Tested first, because size - offset below would wrap round for an offset past the table.
        if (offset >= size) fail("a name lies outside its string table");
        require(table, size);
        const char* start = bytes_.data() + table + offset;
        const std::size_t room = static_cast<std::size_t>(size - offset);
        // The search stops at the table's end, so a name without its NUL cannot run on into the
        // bytes that follow.
        std::size_t length = 0;
        while (length < room && start[length] != '\0') ++length;
        if (length == room) fail("a name in a string table has no end");
        return std::string(start, length);
    }

    uint64_t size() const { return bytes_.size(); }

    void require(uint64_t offset, uint64_t length) const {
        // Compared by subtraction, since offset + length could overflow with values taken from the
        // file. At offset 90 of a 100-byte file a length of 10 passes and 11 fails.
        if (offset > bytes_.size() || length > bytes_.size() - offset) fail("is cut short");
    }

    [[noreturn]] void fail(const std::string& why) const { throw ElfError(path_ + ": " + why); }

private:
    const std::string& bytes_;
    bool big_endian_;
    const std::string& path_;
};

// Takes both width and position from the structure's own declaration, so the same parsing code
// fits the 32-bit and 64-bit layouts, whose fields differ in size and order.
#define VH_FIELD(bytes, Type, base, field) \
    (bytes).get<decltype(Type::field)>((base) + offsetof(Type, field))

// Describes a table in the file. It is filled from a section header, or by read_dynamic_segment(),
// which sets just the fields the later readers use and leaves the others 0.
struct Section {
    uint32_t type = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entsize = 0;
};

// A string table's place as a file offset, never a load address.
struct StringTable {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The ELF structures of one file class.
struct Segment {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t vaddr = 0;
    uint64_t filesz = 0;
};

// The ELF structures of one file class. The loader reads a shared library
// through its program headers and dynamic segment, never its section
// headers; so does this reader whenever the file has a dynamic segment, and
// it takes the sections only for what the loader does not read (the MIPS
// floating-point attribute of files without ABI flags) or for a file without
// program headers.
template <typename Ehdr, typename Phdr, typename Shdr, typename Sym, typename Dyn>
class Parser {
public:
    // Keeps both references; results go straight into file, so after an exception it may be partly
    // filled.
    Parser(const Bytes& bytes, ElfFile& file) : bytes_(bytes), file_(file) {}

    // The order is fixed: place() needs the segments, the version readers need the tables located
    // before them, and read_symbols() looks up names the version readers stored. read_mips() falls
    // back on sections, so they must have been read by then.
    void parse() {
        bytes_.require(0, sizeof(Ehdr));
        file_.type = VH_FIELD(bytes_, Ehdr, 0, e_type);
        file_.machine = VH_FIELD(bytes_, Ehdr, 0, e_machine);
        file_.flags = VH_FIELD(bytes_, Ehdr, 0, e_flags);
        read_segments();
        const Segment* dynamic = find_segment(PT_DYNAMIC);
        if (dynamic != nullptr) {
            read_sections_if_sound();
            read_dynamic_segment(*dynamic);
        } else {
            read_sections();
            use_sections();
        }
        read_version_defs();
        read_version_needs();
        read_symbols();
        if (file_.machine == EM_MIPS) read_mips();
    }

private:
    void read_segments() {
        const uint64_t table = VH_FIELD(bytes_, Ehdr, 0, e_phoff);
        const unsigned entry = VH_FIELD(bytes_, Ehdr, 0, e_phentsize);
        const uint64_t count = VH_FIELD(bytes_, Ehdr, 0, e_phnum);
        // A file without program headers is accepted here; with no dynamic segment found, parse()
        // then turns to the sections.
        if (table == 0 || count == 0) return;
        if (entry != sizeof(Phdr)) bytes_.fail("has program headers of an unknown size");
        // The count comes from a 16-bit field, so this product cannot overflow.
        bytes_.require(table, count * sizeof(Phdr));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = table + i * sizeof(Phdr);
            Segment s;
            s.type = VH_FIELD(bytes_, Phdr, at, p_type);
            s.offset = VH_FIELD(bytes_, Phdr, at, p_offset);
            s.vaddr = VH_FIELD(bytes_, Phdr, at, p_vaddr);
            s.filesz = VH_FIELD(bytes_, Phdr, at, p_filesz);
            // Just the segment types whose contents are read later must lie within the file; the
            // others are recorded unchecked.
            if (s.type == PT_LOAD || s.type == PT_DYNAMIC || s.type == kPtMipsAbiflags)
                bytes_.require(s.offset, s.filesz);
            segments_.push_back(s);
        }
    }

    // Returns the first match. The pointer goes into segments_, so it holds while no segment is
    // added.
    const Segment* find_segment(uint32_t type) const {
        for (const Segment& s : segments_)
            if (s.type == type) return &s;
        return nullptr;
    }

    // Where the bytes loaded at [address, address + length) lie in the file,
    // and how many bytes of the same loaded part follow them there.
    struct Placed {
        uint64_t offset;
        uint64_t room;
    };
    // Turns a load address into a file offset. With a segment at address 0x1000, offset 0x200 and
    // 0x500 bytes in the file, address 0x1100 gives offset 0x300 and room 0x400. The size in the
    // file is used, not the size in memory, so an address in the zero-filled tail is refused.
    Placed place(uint64_t address, uint64_t length, const char* what) const {
        for (const Segment& s : segments_) {
            if (s.type != PT_LOAD || address < s.vaddr || address - s.vaddr >= s.filesz) continue;
            const uint64_t room = s.filesz - (address - s.vaddr);
            // The range starts in this segment but runs past its bytes in the file, so the search
            // ends in the failure below.
            if (length > room) break;
            return {s.offset + (address - s.vaddr), room};
        }
        bytes_.fail(std::string("its ") + what + " lies outside the file's loaded parts");
    }

    // The dynamic segment's tables, as the loader finds them.
    void read_dynamic_segment(const Segment& dynamic) {
        // Names are resolved after the loop, because an entry may come before the one that locates
        // the string table. Tags that may repeat are collected in lists in file order.
        std::map<int64_t, uint64_t> tags;
        std::vector<uint64_t> needed;
        std::vector<std::pair<int64_t, uint64_t>> paths;
        // Takes whole entries; a remainder shorter than one entry at the end is ignored.
        for (uint64_t at = dynamic.offset; at + sizeof(Dyn) <= dynamic.offset + dynamic.filesz;
             at += sizeof(Dyn)) {
            const auto tag = static_cast<int64_t>(VH_FIELD(bytes_, Dyn, at, d_tag));
            const uint64_t value = VH_FIELD(bytes_, Dyn, at, d_un.d_val);
            if (tag == DT_NULL) break;
            if (tag == DT_NEEDED) needed.push_back(value);
            if (tag == DT_RPATH || tag == DT_RUNPATH) paths.emplace_back(tag, value);
            // emplace() keeps the first value when a tag occurs twice.
            tags.emplace(tag, value);
        }
        const auto tag = [&](int64_t t) -> std::optional<uint64_t> {
            const auto found = tags.find(t);
            if (found == tags.end()) return std::nullopt;
            return found->second;
        };
        // A dynamic segment that names no libraries and has no symbols can do without strings; the
        // rest of the tables are then left unread.
        if (!tag(DT_STRTAB) || !tag(DT_STRSZ)) {
            if (!needed.empty() || tag(DT_SYMTAB)) bytes_.fail("has a dynamic segment without its string table");
            return;
        }
        const Placed strings = place(*tag(DT_STRTAB), *tag(DT_STRSZ), "dynamic string table");
        dynamic_strings_ = {strings.offset, *tag(DT_STRSZ)};
        for (uint64_t name : needed) file_.needed.push_back(text(dynamic_strings_, name));
        for (const auto& path : paths)
            (path.first == DT_RPATH ? file_.rpath : file_.runpath)
                .push_back(text(dynamic_strings_, path.second));
        if (tag(DT_SONAME)) file_.soname = text(dynamic_strings_, *tag(DT_SONAME));

        if (tag(DT_SYMTAB)) {
            if (tag(DT_SYMENT) && *tag(DT_SYMENT) != sizeof(Sym))
                bytes_.fail("has dynamic symbols of an unknown size");
            // The tag number belongs to the processor-specific range, where another machine may
            // give it a different meaning, so it is read for MIPS alone.
            const std::optional<uint64_t> mips_count =
                file_.machine == EM_MIPS ? tag(kDtMipsSymtabno) : std::nullopt;
            const uint64_t count = symbol_count(mips_count, tag(DT_HASH), tag(DT_GNU_HASH));
            // Bounds the count before it is multiplied by the entry size, so the products below
            // stay small.
            if (count > bytes_.size() / sizeof(Sym)) bytes_.fail("counts more symbols than it holds");
            dynsym_ = Section{};
            dynsym_->offset = place(*tag(DT_SYMTAB), count * sizeof(Sym), "symbol table").offset;
            dynsym_->size = count * sizeof(Sym);
            dynsym_->entsize = sizeof(Sym);
            // The version table runs parallel to the symbols, with one 16-bit entry for each, so
            // its size follows from their count.
            if (tag(DT_VERSYM)) {
                versym_ = Section{};
                versym_->offset = place(*tag(DT_VERSYM), 2 * count, "symbol version table").offset;
                versym_->size = 2 * count;
            }
        }
        if (tag(DT_VERDEF)) {
            // The dynamic segment gives no byte size for this table. Length 0 asks just for its
            // place, and the rest of the loaded part serves as the limit for the chain walk.
            const Placed at = place(*tag(DT_VERDEF), 0, "version definitions");
            verdef_ = Section{};
            verdef_->offset = at.offset;
            verdef_->size = at.room;
            // Without a stated number of records the count is 0, and none are read.
            verdef_->info = static_cast<uint32_t>(tag(DT_VERDEFNUM).value_or(0));
        }
        if (tag(DT_VERNEED)) {
            const Placed at = place(*tag(DT_VERNEED), 0, "version needs");
            verneed_ = Section{};
            verneed_->offset = at.offset;
            verneed_->size = at.room;
            verneed_->info = static_cast<uint32_t>(tag(DT_VERNEEDNUM).value_or(0));
        }
        // Through the dynamic segment one string table serves symbols and versions alike; in
        // use_sections() each section names its own.
        symbol_strings_ = defs_strings_ = needs_strings_ = dynamic_strings_;
    }

    // How many entries the dynamic symbol table has: MIPS says so, the
    // System V hash's chain count says so, the GNU hash must be walked.
    uint64_t symbol_count(std::optional<uint64_t> mips_count, std::optional<uint64_t> hash,
                          std::optional<uint64_t> gnu_hash) const {
        if (mips_count) return *mips_count;
        // The System V table starts with two 32-bit words, the bucket count and the chain count.
        // There is one chain entry per symbol, so the second word is the answer.
        if (hash) return bytes_.get<uint32_t>(place(*hash, 8, "hash table").offset + 4);
        if (!gnu_hash) bytes_.fail("has dynamic symbols but no hash table to count them");
        // Four header words come first (16 bytes), then the bloom filter in words of the file's
        // address size, then the buckets, then the chains.
        const Placed table = place(*gnu_hash, 16, "GNU hash table");
        const uint32_t buckets = bytes_.get<uint32_t>(table.offset);
        const uint32_t first = bytes_.get<uint32_t>(table.offset + 4);
        const uint32_t bloom = bytes_.get<uint32_t>(table.offset + 8);
        const uint64_t bucket_at = table.offset + 16 + uint64_t{bloom} * sizeof(decltype(Sym::st_value));
        bytes_.require(bucket_at, uint64_t{buckets} * 4);
        uint32_t last = 0;
        // A bucket holds the index of its chain's first symbol, and chains follow one another, so
        // the highest value starts the last chain.
        for (uint32_t i = 0; i < buckets; ++i) last = std::max(last, bytes_.get<uint32_t>(bucket_at + 4 * i));
        // With the buckets empty, the table holds just the symbols below first, which are not
        // hashed.
        if (last < first) return first;
        const uint64_t chain_at = bucket_at + uint64_t{buckets} * 4;
        for (uint64_t index = last;; ++index) {
            // More chain words than the file has room for means the end mark is missing.
            if (index - first > bytes_.size() / 4) bytes_.fail("has a GNU hash chain without end");
            // Chain words start at symbol first, and a set lowest bit marks a chain's end. With
            // first 5 and last 9 the walk begins at word 4; if the mark is in word 5, symbol 10 is
            // the last and the count is 11.
            if ((bytes_.get<uint32_t>(chain_at + 4 * (index - first)) & 1) != 0) return index + 1;
        }
    }

    // Section headers beside a dynamic segment: read for the MIPS
    // attributes only, and ignored when they are missing or broken, as the
    // loader ignores them.
    void read_sections_if_sound() {
        if (VH_FIELD(bytes_, Ehdr, 0, e_shoff) == 0) return;
        try {
            read_sections();
        } catch (const ElfError&) {
            // Drops the headers read before the fault, so that find() does not work from half a
            // table.
            sections_.clear();
        }
    }

    // The way for a file without a dynamic segment. The same tables are filled as by
    // read_dynamic_segment(), each with the string table its section links to, so the version and
    // symbol readers need not know which way was taken.
    void use_sections() {
        if (const Section* dynamic = find(SHT_DYNAMIC)) {
            const StringTable names = strings_of(*dynamic);
            for (uint64_t at = dynamic->offset; at + sizeof(Dyn) <= dynamic->offset + dynamic->size;
                 at += sizeof(Dyn)) {
                const auto tag = static_cast<int64_t>(VH_FIELD(bytes_, Dyn, at, d_tag));
                if (tag == DT_NULL) break;
                if (tag == DT_NEEDED)
                    file_.needed.push_back(text(names, VH_FIELD(bytes_, Dyn, at, d_un.d_val)));
            }
        }
        if (const Section* s = find(SHT_DYNSYM)) {
            // read_symbols() steps by sizeof(Sym), so a different entry size would make it read
            // from the wrong places.
            if (s->entsize != sizeof(Sym)) bytes_.fail("has dynamic symbols of an unknown size");
            dynsym_ = *s;
            symbol_strings_ = strings_of(*s);
        }
        if (const Section* s = find(SHT_GNU_versym)) versym_ = *s;
        if (const Section* s = find(SHT_GNU_verdef)) {
            verdef_ = *s;
            defs_strings_ = strings_of(*s);
        }
        if (const Section* s = find(SHT_GNU_verneed)) {
            verneed_ = *s;
            needs_strings_ = strings_of(*s);
        }
    }

    void read_sections() {
        const uint64_t table = VH_FIELD(bytes_, Ehdr, 0, e_shoff);
        const unsigned entry = VH_FIELD(bytes_, Ehdr, 0, e_shentsize);
        uint64_t count = VH_FIELD(bytes_, Ehdr, 0, e_shnum);
        if (table == 0) bytes_.fail("has no section headers");
        if (entry != sizeof(Shdr)) bytes_.fail("has section headers of an unknown size");
        if (count == 0) count = VH_FIELD(bytes_, Shdr, table, sh_size);  // more than 0xff00
        bytes_.require(table, count * sizeof(Shdr));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = table + i * sizeof(Shdr);
            Section s;
            s.type = VH_FIELD(bytes_, Shdr, at, sh_type);
            s.link = VH_FIELD(bytes_, Shdr, at, sh_link);
            s.info = VH_FIELD(bytes_, Shdr, at, sh_info);
            s.offset = VH_FIELD(bytes_, Shdr, at, sh_offset);
            s.size = VH_FIELD(bytes_, Shdr, at, sh_size);
            s.entsize = VH_FIELD(bytes_, Shdr, at, sh_entsize);
            // A NOBITS section takes up no bytes in the file, so its size may rightly exceed it.
            if (s.type != SHT_NOBITS && s.type != SHT_NULL) bytes_.require(s.offset, s.size);
            sections_.push_back(s);
        }
    }

    // Returns the first section of the type, or null; with sections_ empty that is simply null.
    const Section* find(uint32_t type) const {
        for (const Section& s : sections_)
            if (s.type == type) return &s;
        return nullptr;
    }

    StringTable strings_of(const Section& s) const {
        // The link is an index taken from the file, so it is checked against the list before it is
        // used.
        if (s.link >= sections_.size() || sections_[s.link].type != SHT_STRTAB)
            bytes_.fail("a section names no string table");
        return {sections_[s.link].offset, sections_[s.link].size};
    }

    std::string text(const StringTable& table, uint64_t offset) const {
        return bytes_.text(table.offset, table.size, offset);
    }

    // Version records are chained by byte offsets; a chain that runs past its
    // section, or longer than the section could hold, is broken.
    void check_in(const Section& s, uint64_t at, uint64_t length) const {
        // The first test keeps the subtraction from wrapping, and the second does the same for the
        // one after it.
        if (at < s.offset || at - s.offset > s.size || length > s.size - (at - s.offset))
            bytes_.fail("a version record lies outside its section");
    }

    void read_version_defs() {
        if (!verdef_) return;
        const Section* defs = &*verdef_;
        const StringTable names = defs_strings_;
        uint64_t at = defs->offset;
        // info holds the number of records and is the upper limit; a next offset of 0 ends the
        // chain sooner.
        for (uint32_t i = 0; i < defs->info; ++i) {
            // The version structures have the same layout in both file classes, so the Elf32 names
            // serve 64-bit files too.
            check_in(*defs, at, sizeof(Elf32_Verdef));
            const uint16_t flags = VH_FIELD(bytes_, Elf32_Verdef, at, vd_flags);
            const uint16_t index = VH_FIELD(bytes_, Elf32_Verdef, at, vd_ndx);
            const uint32_t aux = VH_FIELD(bytes_, Elf32_Verdef, at, vd_aux);
            // The first auxiliary record holds the version's own name; further ones, which would
            // name its parents, are not read.
            check_in(*defs, at + aux, sizeof(Elf32_Verdaux));
            const std::string name =
                text(names, VH_FIELD(bytes_, Elf32_Verdaux, at + aux, vda_name));
            if ((flags & VER_FLG_BASE) == 0) {  // the base entry names the file itself
                // The top bit is a flag and not part of the index, so it is masked off here as it
                // is in read_symbols().
                def_names_[index & 0x7fff] = name;
                file_.version_defs.push_back(name);
            }
            const uint32_t next = VH_FIELD(bytes_, Elf32_Verdef, at, vd_next);
            if (next == 0) break;
            at += next;
        }
    }

    // Two nested chains: one record per needed library, and under it one per version wanted from
    // that library. Both move by byte offsets relative to the current record, and each step is
    // checked before it is read.
    void read_version_needs() {
        if (!verneed_) return;
        const Section* needs = &*verneed_;
        const StringTable names = needs_strings_;
        uint64_t at = needs->offset;
        for (uint32_t i = 0; i < needs->info; ++i) {
            check_in(*needs, at, sizeof(Elf32_Verneed));
            VersionNeed need;
            need.file = text(names, VH_FIELD(bytes_, Elf32_Verneed, at, vn_file));
            const uint16_t count = VH_FIELD(bytes_, Elf32_Verneed, at, vn_cnt);
            uint64_t aux = at + VH_FIELD(bytes_, Elf32_Verneed, at, vn_aux);
            for (uint16_t j = 0; j < count; ++j) {
                check_in(*needs, aux, sizeof(Elf32_Vernaux));
                const std::string name =
                    text(names, VH_FIELD(bytes_, Elf32_Vernaux, aux, vna_name));
                // Stored under the index that the symbol version table uses, so an undefined
                // symbol can be matched to its name.
                need_names_[VH_FIELD(bytes_, Elf32_Vernaux, aux, vna_other) & 0x7fff] = name;
                need.versions.push_back(name);
                const uint32_t next = VH_FIELD(bytes_, Elf32_Vernaux, aux, vna_next);
                if (next == 0) break;
                aux += next;
            }
            // Added after the inner walk, so the record carries its full list of versions.
            file_.version_needs.push_back(need);
            const uint32_t next = VH_FIELD(bytes_, Elf32_Verneed, at, vn_next);
            if (next == 0) break;
            at += next;
        }
    }

    void read_symbols() {
        if (!dynsym_) return;
        const Section* table = &*dynsym_;
        const StringTable names = symbol_strings_;
        const uint64_t count = table->size / sizeof(Sym);
        const Section* versions = versym_ ? &*versym_ : nullptr;
        // The sizes are checked once here, so each symbol below has a version entry.
        if (versions != nullptr && versions->size / 2 < count)
            bytes_.fail("has fewer symbol versions than symbols");
        // Entry 0 is the reserved null symbol.
        for (uint64_t i = 1; i < count; ++i) {
            const uint64_t at = table->offset + i * sizeof(Sym);
            const unsigned char info = VH_FIELD(bytes_, Sym, at, st_info);
            const unsigned binding = info >> 4;
            // Local symbols take no part in linking between files and are left out.
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
                continue;
            DynamicSymbol symbol;
            symbol.name = text(names, VH_FIELD(bytes_, Sym, at, st_name));
            // An undefined section index marks a symbol this file wants from another.
            symbol.defined = VH_FIELD(bytes_, Sym, at, st_shndx) != SHN_UNDEF;
            symbol.weak = binding == STB_WEAK;
            if (versions != nullptr) {
                const uint16_t index = bytes_.get<uint16_t>(versions->offset + 2 * i);
                // The top bit hides a version from plain lookups. An entry of 0x8003 means version
                // index 3, not the default.
                symbol.default_version = (index & 0x8000) == 0;
                // Definitions and needs are kept in separate maps, and whether the symbol is
                // defined decides which one to ask.
                const auto& known = symbol.defined ? def_names_ : need_names_;
                const auto found = known.find(index & 0x7fff);
                // Indices 0 and 1 are reserved for local and unversioned global symbols, so a
                // missing name is an error just above them.
                if ((index & 0x7fff) > VER_NDX_GLOBAL && found == known.end())
                    bytes_.fail("a symbol's version is not recorded");
                if (found != known.end() && (index & 0x7fff) > VER_NDX_GLOBAL)
                    symbol.version = found->second;
            }
            file_.symbols.push_back(symbol);
        }
    }

    // Works out the calling convention, instruction set level and floating-point ABI. The ABI
    // flags structure is preferred, as it states the last two directly; without it they come from
    // the header flags and the "gnu" attributes.
    void read_mips() {
        MipsAbi mips;
        mips.nan2008 = (file_.flags & EF_MIPS_NAN2008) != 0;
        const uint32_t abi = file_.flags & kMipsAbiMask;
        // The tests go from the surest sign down: the file class settles n64, and a flag bit of
        // its own settles n32. The ABI field is looked at last, where 0 counts as o32 and values
        // not listed fall to o64.
        if (file_.is_64bit)
            mips.abi = "n64";
        else if ((file_.flags & EF_MIPS_ABI2) != 0)
            mips.abi = "n32";
        else if (abi == kMipsAbiEabi32 || abi == kMipsAbiEabi64)
            mips.abi = "eabi";
        else if (abi == kMipsAbiO32 || abi == 0)
            mips.abi = "o32";
        else
            mips.abi = "o64";
        // The ABI flags as the loader reads them (their segment), else as the
        // linker left them (their section).
        std::optional<uint64_t> flags_at;
        uint64_t flags_size = 0;
        // The segment was checked against the file when it was read, and so was the section, so
        // just the size of the structure remains to be tested.
        if (const Segment* flags = find_segment(kPtMipsAbiflags)) {
            flags_at = flags->offset;
            flags_size = flags->filesz;
        } else if (const Section* section = find(kShtMipsAbiflags)) {
            flags_at = section->offset;
            flags_size = section->size;
        }
        if (flags_at) {
            if (flags_size < sizeof(Elf_MIPS_ABIFlags_v0)) bytes_.fail("has short MIPS ABI flags");
            mips.isa_level = VH_FIELD(bytes_, Elf_MIPS_ABIFlags_v0, *flags_at, isa_level);
            mips.isa_rev = VH_FIELD(bytes_, Elf_MIPS_ABIFlags_v0, *flags_at, isa_rev);
            mips.fp_abi = VH_FIELD(bytes_, Elf_MIPS_ABIFlags_v0, *flags_at, fp_abi);
        } else {
            // Both calls belong to this branch alone, so the header flags do not override levels
            // stated in the ABI flags.
            isa_from_flags(mips);
            mips.fp_abi = fp_abi_attribute();
        }
        file_.mips = mips;
    }

    void isa_from_flags(MipsAbi& mips) const {
        struct Level {
            int level;
            int rev;
        };
        // EF_MIPS_ARCH's values, in order from 0.
        static const Level kLevels[] = {{1, 0},  {2, 0},  {3, 0}, {4, 0}, {5, 0}, {32, 1},
                                        {64, 1}, {32, 2}, {64, 2}, {32, 6}, {64, 6}};
        // The architecture is the top four bits and indexes the table. Flags of 0x70001007 give 7,
        // which is {32, 2}, MIPS32 release 2. Eleven values are known, so 11 to 15 are refused.
        const uint32_t arch = (file_.flags & EF_MIPS_ARCH) >> 28;
        if (arch >= sizeof(kLevels) / sizeof(kLevels[0])) bytes_.fail("names an unknown MIPS ISA");
        mips.isa_level = kLevels[arch].level;
        mips.isa_rev = kLevels[arch].rev;
    }

    // Tag_GNU_MIPS_ABI_FP of the "gnu" attributes, 0 (any) when absent.
    int fp_abi_attribute() const {
        const Section* attributes = find(SHT_GNU_ATTRIBUTES);
        // A file without the section makes no statement, which counts the same as 0. Several
        // malformed shapes below are also answered with 0, while others end in an ElfError from
        // the reader.
        if (attributes == nullptr || attributes->size < 1) return 0;
        const uint64_t end = attributes->offset + attributes->size;
        // The section starts with a format byte, 'A'; another format is not interpreted.
        if (bytes_.get<uint8_t>(attributes->offset) != 'A') return 0;
        uint64_t at = attributes->offset + 1;
        while (at + 4 < end) {
            const uint32_t length = bytes_.get<uint32_t>(at);
            // The length counts its own four bytes, so a smaller value would be malformed, and one
            // past the section's end would lead outside it.
            if (length < 4 || length > end - at) return 0;
            const uint64_t sub_end = at + length;
            const std::string vendor = bytes_.text(at + 4, length - 4, 0);
            // Skips the length field, the vendor's name and its closing NUL.
            uint64_t p = at + 4 + vendor.size() + 1;
            if (vendor == "gnu") {
                while (p < sub_end) {
                    const uint64_t tag = uleb(p, sub_end);
                    if (p + 4 > sub_end) return 0;
                    const uint32_t size = bytes_.get<uint32_t>(p);
                    // p already stands behind the tag, so p - 1 is where a one-byte tag began.
                    // With the tag at 20 and a size of 7, p is 21 and the block ends at 27.
                    const uint64_t block_end = p - 1 + size;  // the size counts the tag byte too
                    p += 4;
                    if (tag != 1 || block_end > sub_end) break;  // file-wide attributes only
                    while (p < block_end) {
                        const uint64_t attribute = uleb(p, block_end);
                        if (attribute == kTagGnuMipsAbiFp)
                            return static_cast<int>(uleb(p, block_end));
                        // The number decides how a value is stored: 32 has a number and then a
                        // string, higher odd ones a string, and the rest a number. Attributes that
                        // are not wanted must be skipped by the right form, or the next one would
                        // be read from the middle of a value.
                        if (attribute == 32 || (attribute > 32 && (attribute & 1) != 0)) {
                            if (attribute == 32) uleb(p, block_end);
                            p += bytes_.text(p, block_end - p, 0).size() + 1;
                        } else {
                            uleb(p, block_end);
                        }
                    }
                }
            }
            // Moves by the stated length, so another vendor's contents need not be understood.
            at = sub_end;
        }
        return 0;
    }

    // Reads a variable-length number, seven bits per byte with the lowest first, and moves p past
    // it. The bytes 81 01 give 1 + (1 << 7) = 129. Reaching end, or ten bytes without a last one,
    // is an error.
    uint64_t uleb(uint64_t& p, uint64_t end) const {
        uint64_t value = 0;
        for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
            const uint8_t byte = bytes_.get<uint8_t>(p++);
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        bytes_.fail("has a broken attribute section");
    }

    const Bytes& bytes_;
    ElfFile& file_;
    std::vector<Segment> segments_;
    std::vector<Section> sections_;
    // An empty optional means the file has no such table, and the reader concerned then returns at
    // once.
    std::optional<Section> dynsym_, versym_, verdef_, verneed_;
    StringTable dynamic_strings_, symbol_strings_, defs_strings_, needs_strings_;
    // Version names by index with the flag bit removed, filled by the version readers and used by
    // read_symbols().
    std::map<uint16_t, std::string> def_names_;
    std::map<uint16_t, std::string> need_names_;
};

#undef VH_FIELD

// Loads a whole regular file, refusing other kinds and sizes over kLargestFile before memory is
// set aside. Failures come out as ElfError with the path in front.
std::string read_bounded(const std::string& path) {
    // Not blocking in open(): a FIFO without a writer is refused below.
    const std::string too_large =
        "more than the " + std::to_string(kLargestFile >> 20) + " MiB a library or program may have";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A 32-bit build cannot open or stat a file past 2 GiB without large-file calls.
    if (fd < 0 && errno == EOVERFLOW) throw ElfError(path + ": over 2 GiB, " + too_large);
    if (fd < 0) throw ElfError(path + ": " + std::strerror(errno));
    // Closes the descriptor on each way out from here, the exceptions below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // The open descriptor is examined, not the path, so the answer concerns the file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        if (errno == EOVERFLOW) throw ElfError(path + ": over 2 GiB, " + too_large);
        throw ElfError(path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) throw ElfError(path + ": is a directory");
    if (!S_ISREG(status.st_mode)) throw ElfError(path + ": not a regular file");
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size > kLargestFile)
        throw ElfError(path + ": " + std::to_string(size >> 20) + " MiB, " + too_large);
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        // A lack of memory is reported like other unreadable files, so callers need not handle
        // bad_alloc from this buffer.
        throw ElfError(path + ": no memory to read its " + std::to_string(size) + " bytes");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One read may return less than asked for, so the loop goes on from what has arrived.
        const ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ElfError(path + ": " + std::strerror(errno));
        if (got == 0) break;  // shrunk while read: judged on what it holds
        done += static_cast<std::size_t>(got);
    }
    // Cuts off the unfilled zeros, so the bounds checks work with the bytes really read.
    bytes.resize(done);
    return bytes;
}

}  // namespace

ElfFile parse_elf(const std::string& bytes, const std::string& path) {
    // The length is tested first: the class and byte-order bytes read below lie within these
    // EI_NIDENT bytes.
    if (bytes.size() < EI_NIDENT || bytes.compare(0, SELFMAG, ELFMAG) != 0)
        throw ElfError(path + ": not an ELF file");
    ElfFile file;
    file.path = path;
    const unsigned char elf_class = bytes[EI_CLASS];
    const unsigned char data = bytes[EI_DATA];
    if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)
        throw ElfError(path + ": unknown ELF class " + std::to_string(elf_class));
    // The byte order must be known before a field wider than one byte can be read, so it is
    // settled ahead of the parser.
    if (data != ELFDATA2LSB && data != ELFDATA2MSB)
        throw ElfError(path + ": unknown ELF byte order " + std::to_string(data));
    file.is_64bit = elf_class == ELFCLASS64;
    file.big_endian = data == ELFDATA2MSB;
    // Refers to the caller's bytes and path, which live until parsing ends; the returned ElfFile
    // is filled separately.
    const Bytes reader(bytes, file.big_endian, path);
    if (file.is_64bit)
        Parser<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(reader, file).parse();
    else
        Parser<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(reader, file).parse();
    return file;
}

ElfFile read_elf(const std::string& path) { return parse_elf(read_bounded(path), path); }

// Gives text such as "MIPS, 32-bit little-endian". A machine not listed is shown by its number, so
// the result is never empty.
std::string describe_machine(const ElfFile& file) {
    std::string name;
    switch (file.machine) {
        case EM_X86_64: name = "x86-64"; break;
        case EM_386: name = "i386"; break;
        case EM_MIPS: name = "MIPS"; break;
        case EM_ARM: name = "ARM"; break;
        case EM_AARCH64: name = "AArch64"; break;
        case EM_PPC: name = "PowerPC"; break;
        case EM_PPC64: name = "PowerPC64"; break;
        case EM_RISCV: name = "RISC-V"; break;
        default: name = "machine " + std::to_string(file.machine);
    }
    return name + ", " + (file.is_64bit ? "64-bit " : "32-bit ") +
           (file.big_endian ? "big-endian" : "little-endian");
}

// Release 1 is left unsaid: level 32 with release 2 gives "MIPS32r2", with release 1 just
// "MIPS32". The old levels have release 0 and read like "MIPS3".
std::string describe_isa(const MipsAbi& mips) {
    std::string name = "MIPS" + std::to_string(mips.isa_level);
    if (mips.isa_rev > 1) name += "r" + std::to_string(mips.isa_rev);
    return name;
}

// Takes the value from either source used by read_mips(), as both use the same numbering. An
// unlisted value is reported with its number and is not an error.
std::string describe_fp_abi(int fp_abi) {
    switch (fp_abi) {
        case Val_GNU_MIPS_ABI_FP_ANY: return "any (no floating point)";
        case Val_GNU_MIPS_ABI_FP_DOUBLE: return "hard float (double precision)";
        case Val_GNU_MIPS_ABI_FP_SINGLE: return "hard float (single precision)";
        case Val_GNU_MIPS_ABI_FP_SOFT: return "soft float";
        case Val_GNU_MIPS_ABI_FP_OLD_64: return "hard float (old 64-bit FPU)";
        case Val_GNU_MIPS_ABI_FP_XX: return "hard float (32-bit CPU, any FPU)";
        case Val_GNU_MIPS_ABI_FP_64: return "hard float (32-bit CPU, 64-bit FPU)";
        case Val_GNU_MIPS_ABI_FP_64A: return "hard float (32-bit CPU, 64-bit FPU, no odd singles)";
        default: return "unknown FP ABI " + std::to_string(fp_abi);
    }
}

}  // namespace vh::elf
