/*
 * Judges whether a plugin library can load into a host process, using the files under a root
 * folder and any host files named. One checker object reads the plugin and hosts, then walks the
 * libraries the plugin needs. Later steps compare symbols and MIPS ABIs against what that walk
 * found, so it has to run before them. Disagreements are collected as findings, while input that
 * cannot be used throws. The printing function turns the findings into prefixed lines, a verdict
 * and a 0 or 1 result.
 */
#include "fit/plugin_fit.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>

#include "fit/elf_file.h"
#include "json_file.h"
#include "fit/root_files.h"

namespace vh {

namespace {

namespace fs = std::filesystem;
using elf::ElfFile;

// The demangler allocates its result with malloc, hence free as the deleter. A name it rejects,
// such as the plain C name get_providers, comes back as stored.
std::string demangled(const std::string& name) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::string joined(const std::vector<std::string>& items, const std::string& between = ", ") {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : between) + item;
    return text;
}

// The versions of one name family ("GLIBCXX_") and the newest of each.
std::string newest_of_each(std::vector<std::string> versions) {
    std::map<std::string, std::string> newest;
    for (const std::string& v : versions) {
        // Everything up to the last underscore is the family: "GLIBCXX_3.4.29" gives "GLIBCXX_".
        // Without an underscore, npos + 1 wraps to 0 and the family is the empty string.
        const std::string family = v.substr(0, v.rfind('_') + 1);
        auto& best = newest[family];
        if (best.empty() || version_less(best, v)) best = v;
    }
    std::vector<std::string> names;
    for (const auto& entry : newest) names.push_back(entry.second);
    return joined(names);
}

// A file named on the command line: the plugin (a shared library) or a host
// file (a program or a shared library).
ElfFile read_given(const std::string& path, const std::string& what, bool program_too) {
    ElfFile file;
    try {
        file = elf::read_elf(path);
    } catch (const elf::ElfError& e) {
        // A file that cannot be parsed is an input error, not a misfit, so it ends the run. The
        // prefix tells which argument was at fault.
        throw tool::InputError(what + " " + e.what());
    }
    // ET_EXEC is a program linked at a fixed address. A position-independent program is ET_DYN
    // like a library, so it passes here even when program_too is false.
    if (file.type != ET_DYN && !(program_too && file.type == ET_EXEC))
        throw tool::InputError(what + " " + path + ": not a shared library" +
                               (program_too ? " or program" : ""));
    return file;
}

// The machine number alone is not enough: big- and little-endian MIPS files share one, as do 32-
// and 64-bit ones.
bool same_machine(const ElfFile& a, const ElfFile& b) {
    return a.machine == b.machine && a.is_64bit == b.is_64bit && a.big_endian == b.big_endian;
}

// Whether code of ISA `needed` runs where code of ISA `given` runs.
bool isa_fits(const elf::MipsAbi& needed, const elf::MipsAbi& given) {
    if ((needed.isa_rev >= 6) != (given.isa_rev >= 6)) return false;  // release 6 re-encodes
    // MIPS32 and MIPS64 of one release get the same rank below, so 64-bit code has to be refused
    // on a MIPS32 neighbour here.
    if (needed.isa_level == 64 && given.isa_level != 64) return false;
    // Puts the old levels and the releases on one scale: MIPS1 to MIPS5 rank 1 to 5, MIPS32 or
    // MIPS64 release r ranks 5 + r. Code for MIPS32r2 (7) thus does not fit beside MIPS32 release
    // 1 (6), while the reverse does.
    const auto rank = [](const elf::MipsAbi& m) {
        return m.isa_level <= 5 ? m.isa_level : 5 + m.isa_rev;
    };
    return rank(needed) <= rank(given);
}

// The floating-point ABIs that the loader lets share one process.
bool fp_abis_fit(int a, int b) {
    if (a == b || a == Val_GNU_MIPS_ABI_FP_ANY || b == Val_GNU_MIPS_ABI_FP_ANY) return true;
    // Each pair holds its smaller value first, because the lookup orders its arguments with min
    // and max; a pair added the other way round would never match. XX (5) with double (1) is
    // looked up as {1, 5} and found, soft (3) with double (1) as {1, 3} and refused.
    const std::set<std::pair<int, int>> kTogether = {
        {Val_GNU_MIPS_ABI_FP_DOUBLE, Val_GNU_MIPS_ABI_FP_XX},
        {Val_GNU_MIPS_ABI_FP_DOUBLE, Val_GNU_MIPS_ABI_FP_64A},
        {Val_GNU_MIPS_ABI_FP_XX, Val_GNU_MIPS_ABI_FP_64},
        {Val_GNU_MIPS_ABI_FP_XX, Val_GNU_MIPS_ABI_FP_64A},
        {Val_GNU_MIPS_ABI_FP_64, Val_GNU_MIPS_ABI_FP_64A}};
    return kTogether.count({std::min(a, b), std::max(a, b)}) > 0;
}

std::string describe_mips(const elf::MipsAbi& m) {
    return elf::describe_isa(m) + ", " + m.abi + ", FP ABI " + elf::describe_fp_abi(m.fp_abi) +
           ", " + (m.nan2008 ? "2008 NaN" : "legacy NaN");
}

// A file loaded into the host process beside the plugin, with the name it goes by.
struct Neighbour {
    std::string name;  // "libc.so.6 (/lib/libc.so.6)" or the host file's path
    // Borrowed from libc_, loaded_ or hosts_, none of which changes while the MIPS check holds
    // these pointers.
    const ElfFile* elf;
};

// With an empty version only a default definition counts; with a version given, a hidden
// definition of exactly that version counts too. If a library has foo at hidden V1 and default V2,
// asking for "" finds V2 and asking for "V1" finds the hidden one.
bool defines(const ElfFile& file, const std::string& symbol, const std::string& version) {
    for (const elf::DynamicSymbol& s : file.symbols) {
        if (!s.defined || s.name != symbol) continue;
        if (version.empty() ? s.default_version : s.version == version) return true;
    }
    return false;
}

// Meant for one run() per object, since the findings and the library tables are appended to and
// not reset. The address of plugin_ marks the plugin as the asker of a library, so the methods
// must be handed plugin_ itself and not a copy.
class FitCheck {
public:
    explicit FitCheck(const FitInput& input)
        : plugin_(read_given(input.plugin, "plugin", false)), root_(input.root) {
        std::error_code error;
        // The overload with an error code returns false on failure, so a path that cannot be
        // examined also ends as an InputError and not as a filesystem exception.
        if (!fs::is_directory(input.root, error))
            throw tool::InputError("--sysroot " + input.root + ": no such folder");
        for (const std::string& path : input.hosts)
            hosts_.push_back(read_given(path, "--host", true));
    }

    std::vector<FitFinding> run() {
        findings_.push_back({FitFinding::Kind::kAbout,
                             plugin_.path + ": " + elf::describe_machine(plugin_) +
                                 (plugin_.mips ? ", " + describe_mips(*plugin_.mips) : "")});
        check_entry();
        // Fills loaded_, libraries_, missing_versions_ and libc_. check_symbols and check_mips
        // read them, and run earlier they would see no libraries at all.
        check_libraries();
        check_hosts_machine();
        check_symbols();
        check_mips();
        return findings_;
    }

private:
    void note(bool fits, const std::string& text) {
        findings_.push_back({fits ? FitFinding::Kind::kFits : FitFinding::Kind::kMisfit, text});
    }

    void check_entry() {
        // The empty version asks for the default definition, the one a lookup by bare name would
        // get.
        if (!defines(plugin_, "get_providers", ""))
            note(false, "the plugin exports no get_providers, the entry its host calls");
    }

    // The folders a library needed by `asker` is looked for in first: its
    // DT_RUNPATH, or without one its DT_RPATH and the plugin's (the file
    // that loaded it). $ORIGIN is the asker's folder in the root; in the
    // plugin's own paths it is where the plugin will lie, unknown here.
    std::vector<std::string> search_paths(const ElfFile& asker, const std::string& asker_inside) const {
        std::vector<std::string> lists = asker.runpath;
        if (lists.empty()) {
            lists = asker.rpath;
            // The test is by address: for the plugin itself its DT_RPATH is in the list already
            // and must not be added twice.
            if (&asker != &plugin_) lists.insert(lists.end(), plugin_.rpath.begin(), plugin_.rpath.end());
        }
        std::vector<std::string> folders;
        for (const std::string& list : lists) {
            std::size_t at = 0;
            // Splits at colons. With "/a:/b" the first pass takes "/a" and moves to 3, the second
            // finds no colon, takes "/b" up to the end and moves to 6, past the size of 5. An
            // empty part, as after a trailing colon, is dropped below.
            while (at <= list.size()) {
                const std::size_t end = std::min(list.find(':', at), list.size());
                std::string folder = list.substr(at, end - at);
                at = end + 1;
                for (const char* origin : {"${ORIGIN}", "$ORIGIN"}) {
                    const std::size_t found = folder.find(origin);
                    if (found == std::string::npos) continue;
                    // An empty asker_inside means the asker has no known place in the root, so the
                    // whole entry is emptied and then dropped. For an asker at /usr/lib/libfoo.so,
                    // "$ORIGIN/../x" becomes "/usr/lib/../x".
                    if (asker_inside.empty()) folder.clear();
                    else folder.replace(found, std::string(origin).size(),
                                        fs::path(asker_inside).parent_path().string());
                }
                // A relative folder would depend on the working directory of the running process,
                // which cannot be known here, so only absolute ones are kept.
                if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
            }
        }
        return folders;
    }

    // Every library the plugin brings into the process, as the loader finds
    // them: its own NEEDED entries first, then theirs, breadth first.
    void check_libraries() {
        struct Wanted {
            std::string name;
            // Points at plugin_ or into a Library owned by loaded_ through a unique_ptr, so it
            // stays valid while loaded_ grows.
            const ElfFile* asker;
            std::string asker_inside;
            // Empty for the plugin's own entries, which leaves "needed by" out of the message.
            std::string asker_name;
        };
        std::deque<Wanted> pending;
        for (const std::string& name : plugin_.needed) pending.push_back({name, &plugin_, "", ""});
        std::set<std::string> seen;
        while (!pending.empty()) {
            // A copy, because pop_front destroys the front element.
            const Wanted wanted = pending.front();
            pending.pop_front();
            // A name is handled once, for its first asker, which also ends dependency cycles and
            // keeps a missing library from being reported twice. As the plugin's entries are
            // queued first, a library needed by both the plugin and another library counts as the
            // plugin's own and gets into libraries_.
            if (!seen.insert(wanted.name).second) continue;
            RootFiles::Lookup lookup =
                root_.find_library(wanted.name, plugin_, search_paths(*wanted.asker, wanted.asker_inside));
            // A missing library is a finding and not an exception, so the walk goes on and the
            // rest of the queue is still checked.
            if (!lookup.found) {
                std::string text = wanted.name +
                                   (wanted.asker_name.empty() ? "" : " (needed by " + wanted.asker_name + ")") +
                                   ": not in the root's " + joined(lookup.folders);
                if (!lookup.other_kinds.empty())
                    text += "; only for another machine: " + joined(lookup.other_kinds);
                for (const std::string& why : lookup.unreadable) text += "; " + why;
                note(false, text);
                continue;
            }
            // The unique_ptr keeps the Library at a fixed address when the vector reallocates; the
            // queue holds pointers into it.
            loaded_.push_back({wanted.name, std::make_unique<RootFiles::Library>(std::move(*lookup.found))});
            const RootFiles::Library& library = *loaded_.back().second;
            if (wanted.asker == &plugin_) {
                // A separate copy, kept only for the plugin's direct needs. check_versions fills
                // missing_versions_, which check_library_versions uses after the walk to avoid
                // repeating a complaint.
                libraries_[wanted.name] = library;
                check_versions(wanted.name, library);
            }
            for (const std::string& name : library.elf.needed)
                pending.push_back({name, &library.elf, library.inside, wanted.name});
        }
        // Has to wait for the end of the walk: a library may ask versions of one that is loaded
        // after it.
        check_library_versions();
        if (libraries_.count("libc.so.6") == 0) {  // the process's libc, needed or not
            RootFiles::Lookup libc = root_.find_library("libc.so.6", plugin_);
            // A libc that is not found leaves libc_ empty without a finding. Only check_mips uses
            // it.
            if (libc.found) libc_ = std::move(*libc.found);
        }
    }

    // The versions each library asks of the libraries it needs.
    void check_library_versions() {
        for (const auto& entry : loaded_) {
            for (const elf::VersionNeed& need : entry.second->elf.version_needs) {
                const RootFiles::Library* asked = loaded(need.file);
                if (asked == nullptr) continue;  // told already
                std::vector<std::string> missing;
                for (const std::string& version : need.versions) {
                    const auto& defs = asked->elf.version_defs;
                    if (std::find(defs.begin(), defs.end(), version) == defs.end())
                        missing.push_back(version);
                }
                // Skips what check_versions has already said about the same library. If the plugin
                // and another library both miss GLIBC_2.34 in libc.so.6, one finding is enough; if
                // the other library also misses GLIBC_2.38, not every version is told and its full
                // list is reported.
                if (missing.empty() || (libraries_.count(need.file) > 0 && all_told(missing)))
                    continue;
                std::sort(missing.begin(), missing.end(), version_less);
                note(false, entry.first + " (" + entry.second->inside + ") asks " + need.file + " (" +
                                asked->inside + ") for " + joined(missing) + ", which it lacks");
            }
        }
    }

    // Compares version names only, whichever library they were missing from, so the caller tests
    // the library separately.
    bool all_told(const std::vector<std::string>& versions) const {
        for (const std::string& v : versions)
            if (missing_versions_.count(v) == 0) return false;
        return true;
    }

    // The name must be spelled as in the NEEDED entry. The result is null for a library that was
    // not found, and otherwise stays owned by loaded_.
    const RootFiles::Library* loaded(const std::string& name) const {
        for (const auto& entry : loaded_)
            if (entry.first == name) return entry.second.get();
        return nullptr;
    }

    // Empty when the plugin asks no versions of that library, which check_versions reports as
    // merely "found".
    std::vector<std::string> versions_asked_of(const std::string& name) const {
        for (const elf::VersionNeed& need : plugin_.version_needs)
            if (need.file == name) return need.versions;
        return {};
    }

    void check_versions(const std::string& name, const RootFiles::Library& library) {
        const std::string where = name + " (" + library.inside + ")";
        const std::vector<std::string> asked = versions_asked_of(name);
        std::vector<std::string> missing;
        for (const std::string& version : asked) {
            const auto& defs = library.elf.version_defs;
            if (std::find(defs.begin(), defs.end(), version) == defs.end())
                missing.push_back(version);
        }
        // Sorted by number, so 3.4.9 is listed before 3.4.29.
        std::sort(missing.begin(), missing.end(), version_less);
        if (!missing.empty()) {
            note(false, where + " lacks " + joined(missing) + "; it defines up to " +
                            (library.elf.version_defs.empty()
                                 ? std::string("no versions")
                                 : newest_of_each(library.elf.version_defs)));
            // Remembered so that check_symbols does not also list each symbol that carries one of
            // these versions.
            missing_versions_.insert(missing.begin(), missing.end());
        } else if (asked.empty()) {
            note(true, where + " found");
        } else {
            note(true, where + " defines every version the plugin asks of it (" +
                           std::to_string(asked.size()) + ", newest " + newest_of_each(asked) +
                           ")");
        }
    }

    void check_hosts_machine() {
        for (const ElfFile& host : hosts_)
            if (!same_machine(host, plugin_))
                note(false, "machine: the plugin is " + elf::describe_machine(plugin_) +
                                ", the host file " + host.path + " is " +
                                elf::describe_machine(host));
    }

    // Each symbol the plugin leaves undefined, resolved as the loader does:
    // in the host process (the host files) and in every library the plugin
    // brings, a versioned one by its version, an unversioned one by its
    // default definition. What none provides is blamed on the library that
    // should: the one the version is asked of, or one that defines the same
    // name under another std::string ABI or in the same namespace; else on
    // the host.
    void check_symbols() {
        std::vector<const ElfFile*> hosts;
        // Host files for another machine were reported by check_hosts_machine; searching them too
        // would let a symbol appear resolved by a file that cannot be in the process.
        for (const ElfFile& host : hosts_)
            if (same_machine(host, plugin_)) hosts.push_back(&host);
        std::vector<std::string> host_lacks;
        // Keyed by the library's display text, so all the symbols one library lacks end up in a
        // single finding.
        std::map<std::string, std::vector<std::string>> libraries_lack;
        int host_symbols = 0;
        for (const elf::DynamicSymbol& symbol : plugin_.symbols) {
            // An undefined weak symbol may stay unresolved without stopping the load.
            if (symbol.defined || symbol.weak) continue;
            if (!symbol.version.empty()) {
                if (missing_versions_.count(symbol.version) > 0) continue;  // told already
                const std::string name = library_asked_for(symbol.version);
                // No library found in the root is asked for this version, so there is none to
                // blame.
                if (name.empty()) continue;
                bool found = false;
                // All loaded libraries are searched and not just the one asked, because the loader
                // resolves a symbol over the whole process.
                for (const auto& entry : loaded_)
                    found = found || defines(entry.second->elf, symbol.name, symbol.version);
                for (const ElfFile* host : hosts) found = found || defines(*host, symbol.name, symbol.version);
                // at() cannot throw here: library_asked_for returns only names that are keys of
                // libraries_.
                const RootFiles::Library& library = libraries_.at(name);
                if (!found)
                    libraries_lack[name + " (" + library.inside + ")"].push_back(
                        demangled(symbol.name) + "@" + symbol.version);
                continue;
            }
            bool in_library = false;
            for (const auto& entry : loaded_)
                in_library = in_library || defines(entry.second->elf, symbol.name, "");
            if (in_library) continue;
            bool in_host = false;
            for (const ElfFile* host : hosts) in_host = in_host || defines(*host, symbol.name, "");
            // Reached only when no loaded library defines the name. A symbol with a likely owner
            // is blamed on that library, or passed over if a host file has it; either way it is
            // left out of host_symbols.
            if (const auto* owner = owner_of(symbol.name)) {
                if (!in_host)
                    libraries_lack[owner->first + " (" + owner->second->inside + ")"].push_back(
                        demangled(symbol.name) + owner_hint(*owner->second, symbol.name));
                continue;
            }
            // Counts every symbol left to the host, found or not, as both closing messages state
            // this total.
            ++host_symbols;
            if (!in_host) host_lacks.push_back(demangled(symbol.name));
        }
        for (const auto& entry : libraries_lack) {
            const std::vector<std::string>& names = entry.second;
            // Names at most three symbols but gives the full count: with five missing, the text
            // says 5 symbols, lists three and ends in ", ...".
            const std::size_t shown = std::min<std::size_t>(names.size(), 3);
            const std::vector<std::string> first(names.begin(), names.begin() + shown);
            note(false, entry.first + " lacks " + std::to_string(names.size()) +
                            (names.size() == 1 ? " symbol" : " symbols") + " the plugin needs of it: " +
                            joined(first) + (names.size() > first.size() ? ", ..." : ""));
        }
        // Tests hosts_, all the files given, while the next branch tests hosts, those of the
        // plugin's machine. With no host file the symbols cannot be judged, so the finding only
        // gives their number and is no misfit.
        if (hosts_.empty()) {
            note(true, std::to_string(host_symbols) +
                           " symbols left to the host not checked: name the host program or its "
                           "libraries with --host");
        } else if (!hosts.empty()) {  // else the host files' machine is told already
            for (const std::string& name : host_lacks) note(false, "the host lacks " + name);
            if (host_lacks.empty())
                note(true, "the host exports every symbol the plugin leaves to it (" +
                               std::to_string(host_symbols) + ")");
        }
    }

    // The loaded library a symbol none defines belongs to: one that defines
    // the name with other ABI tags (another std::string ABI), else one that
    // defines other names of its outermost namespace or class; nothing for
    // a name of the host's.
    const std::pair<std::string, std::unique_ptr<RootFiles::Library>>* owner_of(
        const std::string& symbol) const {
        // Tag matches are sought in all libraries before any namespace match, since the same name
        // under another ABI is the stronger evidence. "_Z3fooB5cxx11v" and "_Z3foov" both reduce
        // to "_Z3foov".
        const std::string untagged = without_abi_tags(symbol);
        for (const auto& entry : loaded_)
            for (const elf::DynamicSymbol& s : entry.second->elf.symbols)
                if (s.defined && without_abi_tags(s.name) == untagged) return &entry;
        const std::string space = outer_scope(demangled(symbol));
        // A plain C name has no scope, and std appears in many libraries' symbols, so neither
        // points to one owner.
        if (space.empty() || space == "std") return nullptr;
        for (const auto& entry : loaded_)
            for (const elf::DynamicSymbol& s : entry.second->elf.symbols)
                if (s.defined && outer_scope(demangled(s.name)) == space) return &entry;
        return nullptr;
    }

    // Empty when the owner was chosen by its namespace alone, as no definition then matches once
    // the tags are removed.
    static std::string owner_hint(const RootFiles::Library& library, const std::string& symbol) {
        const std::string untagged = without_abi_tags(symbol);
        for (const elf::DynamicSymbol& s : library.elf.symbols)
            if (s.defined && without_abi_tags(s.name) == untagged)
                return " (it has " + demangled(s.name) + ": another std::string ABI)";
        return "";
    }

    // A mangled name without its ABI tags ("B5cxx11").
    static std::string without_abi_tags(const std::string& name) {
        std::string out;
        for (std::size_t i = 0; i < name.size();) {
            // A tag is a B, a decimal length and that many characters. In "B5cxx11" the length is
            // 5, so i jumps past "cxx11". This works on characters without parsing the mangling,
            // so the result is for comparing names and not for display.
            if (name[i] == 'B' && i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
                std::size_t j = i + 1;
                std::size_t length = 0;
                while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])))
                    length = length * 10 + static_cast<std::size_t>(name[j++] - '0');
                // A length that runs past the end of the name is no tag; the B is then copied like
                // any other character.
                if (length <= name.size() - j) {
                    i = j + length;
                    continue;
                }
            }
            out += name[i++];
        }
        return out;
    }

    // "Json" of "Json::Value::asString() const"; "" for a name outside any.
    static std::string outer_scope(const std::string& name) {
        const std::size_t scope = name.find("::");
        const std::size_t open = name.find_first_of("(<");
        // A "::" after the first parenthesis or angle bracket belongs to an argument:
        // "foo(Json::Value)" has no outer scope.
        if (scope == std::string::npos || (open != std::string::npos && open < scope)) return "";
        return name.substr(0, scope);
    }

    // The needed library, found in the root, that the plugin asks for `version`.
    std::string library_asked_for(const std::string& version) const {
        // Two libraries can be asked for a version of the same name, as libc and libm are for
        // GLIBC versions. The first one found in the root is returned, and it decides only who is
        // blamed, not where the symbol is searched.
        for (const elf::VersionNeed& need : plugin_.version_needs) {
            const auto& versions = need.versions;
            if (std::find(versions.begin(), versions.end(), version) != versions.end() &&
                libraries_.count(need.file) > 0)
                return need.file;
        }
        return "";
    }

    void check_mips() {
        if (!plugin_.mips) return;
        std::vector<Neighbour> others;
        if (libc_) others.push_back({"libc.so.6 (" + libc_->inside + ")", &libc_->elf});
        for (const auto& entry : loaded_)
            others.push_back({entry.first + " (" + entry.second->inside + ")", &entry.second->elf});
        for (const ElfFile& host : hosts_)
            if (same_machine(host, plugin_))
                others.push_back({"the host file " + host.path, &host});
        const elf::MipsAbi& mine = *plugin_.mips;
        std::vector<std::string> agreeing;
        for (const Neighbour& other : others) {
            // The dereference needs every neighbour to have MIPS data, so host files of another
            // machine must stay out of the list built above.
            const elf::MipsAbi& theirs = *other.elf->mips;
            // A neighbour agrees if no finding was added since this point, so a new comparison
            // belongs before the size is tested again.
            const std::size_t before = findings_.size();
            if (mine.abi != theirs.abi)
                note(false,
                     "ABI: the plugin is " + mine.abi + ", " + other.name + " is " + theirs.abi);
            // The order of arguments matters: the plugin's ISA is the one needed, and the
            // neighbour's stands for what the process is known to run.
            if (!isa_fits(mine, theirs))
                note(false, "ISA: the plugin is " + elf::describe_isa(mine) + ", " + other.name +
                                " is built for " + elf::describe_isa(theirs));
            if (!fp_abis_fit(mine.fp_abi, theirs.fp_abi))
                note(false, "FP ABI: the plugin is " + elf::describe_fp_abi(mine.fp_abi) + ", " +
                                other.name + " is " + elf::describe_fp_abi(theirs.fp_abi));
            if (mine.nan2008 != theirs.nan2008)
                note(false, std::string("NaN encoding: the plugin uses ") +
                                (mine.nan2008 ? "2008" : "legacy") + " NaNs, " + other.name +
                                (theirs.nan2008 ? " 2008" : " legacy") + " NaNs");
            if (findings_.size() == before) agreeing.push_back(other.name);
        }
        if (!agreeing.empty())
            note(true, "ISA, FP ABI and NaN encoding agree with " + joined(agreeing));
    }

    ElfFile plugin_;
    RootFiles root_;
    std::vector<ElfFile> hosts_;
    std::map<std::string, RootFiles::Library> libraries_;  // the plugin's own NEEDED ones
    // Every library the plugin brings in, in the loader's order.
    std::vector<std::pair<std::string, std::unique_ptr<RootFiles::Library>>> loaded_;
    std::optional<RootFiles::Library> libc_;  // when the plugin does not need it itself
    // Version names the plugin asks for and its own needed libraries lack.
    std::set<std::string> missing_versions_;
    std::vector<FitFinding> findings_;
};

}  // namespace

// A strict ordering, as std::sort requires: equal names give false both ways. Families are
// compared as text first, then the dotted parts in turn. A name without an underscore has an empty
// family and is compared whole.
bool version_less(const std::string& a, const std::string& b) {
    const std::size_t cut_a = a.rfind('_');
    const std::size_t cut_b = b.rfind('_');
    const std::string family_a = a.substr(0, cut_a == std::string::npos ? 0 : cut_a + 1);
    const std::string family_b = b.substr(0, cut_b == std::string::npos ? 0 : cut_b + 1);
    if (family_a != family_b) return family_a < family_b;
    // Numbers part by part; a missing part counts before any number.
    std::size_t i = family_a.size();
    std::size_t j = family_b.size();
    while (i < a.size() || j < b.size()) {
        // Here a has run out of parts while b has more, so "GLIBCXX_3.4" comes before
        // "GLIBCXX_3.4.1".
        if (i >= a.size()) return true;
        if (j >= b.size()) return false;
        std::size_t end_i = i;
        std::size_t end_j = j;
        while (end_i < a.size() && a[end_i] != '.') ++end_i;
        while (end_j < b.size() && b[end_j] != '.') ++end_j;
        const std::string part_a = a.substr(i, end_i - i);
        const std::string part_b = b.substr(j, end_j - j);
        const bool numbers = !part_a.empty() && !part_b.empty() &&
                             part_a.find_first_not_of("0123456789") == std::string::npos &&
                             part_b.find_first_not_of("0123456789") == std::string::npos;
        // With digits only, the longer part is the larger number, as long as there are no leading
        // zeros: in 2.9 and 2.34, "9" is shorter than "34" and so less. Parts of equal length
        // order correctly as text, so nothing is converted and no number can overflow.
        if (numbers && part_a.size() != part_b.size()) return part_a.size() < part_b.size();
        if (part_a != part_b) return part_a < part_b;
        i = end_i + 1;
        j = end_j + 1;
    }
    return false;
}

std::vector<FitFinding> check_plugin_fit(const FitInput& input) { return FitCheck(input).run(); }

int print_plugin_fit(const FitInput& input, std::ostream& out) {
    // All findings are gathered before anything is printed, so an input error thrown here leaves
    // out untouched.
    const std::vector<FitFinding> findings = check_plugin_fit(input);
    int misfits = 0;
    // Indexed by the value of Kind, so the prefixes must stay in the order kAbout, kFits, kMisfit,
    // counted from 0.
    static const char* const kPrefix[] = {"plugin: ", "ok: ", "misfit: "};
    for (const FitFinding& finding : findings) {
        out << kPrefix[static_cast<int>(finding.kind)] << finding.text << '\n';
        if (finding.kind == FitFinding::Kind::kMisfit) ++misfits;
    }
    if (misfits == 0)
        out << "fits" << std::endl;
    else
        out << "does not fit: " << misfits << (misfits == 1 ? " misfit" : " misfits") << std::endl;
    // Only misfits count. Host symbols left unchecked for want of a host file still give "fits"
    // and 0.
    return misfits == 0 ? 0 : 1;
}

}  // namespace vh
