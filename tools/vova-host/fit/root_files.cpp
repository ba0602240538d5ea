/*
 * Walks paths inside a root folder one component at a time, so that links below the root are read
 * and applied here instead of being followed by the machine running the check. The library search
 * is built on that walk: folders from the caller, from ld.so.conf and from the defaults become
 * candidate paths, each is resolved, and the first whose ELF kind matches is taken. Nothing is
 * cached, so each search reads the configuration again.
 */
#include "fit/root_files.h"

#include <elf.h>
#include <fnmatch.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace vh {

namespace fs = std::filesystem;

namespace {

constexpr int kMostLinks = 40;  // as the kernel's limit on links in one lookup

// Keeps ".." because its meaning depends on the links met before it, which only resolve() knows.
// For example "/lib/./x/../y" gives lib, x, "..", y.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (const auto& part : fs::path(path)) {
        const std::string text = part.string();
        if (!text.empty() && text != "/" && text != ".") parts.push_back(text);
    }
    return parts;
}

// The MIPS ABI is compared only when both files carry MIPS details. It is needed because n32 files
// are 32-bit by class, as o32 files are, so machine, class and byte order cannot tell them apart.
bool same_kind(const elf::ElfFile& a, const elf::ElfFile& b) {
    if (a.machine != b.machine || a.is_64bit != b.is_64bit || a.big_endian != b.big_endian)
        return false;
    return !a.mips || !b.mips || a.mips->abi == b.mips->abi;
}

}  // namespace

RootFiles::RootFiles(fs::path root) : root_(std::move(root)) {}

// `done` holds only components that exist and are not links; `pending` holds what is still to be
// walked. With /lib linking to usr/lib, "/lib/a.so" starts as [lib, a.so], becomes [usr, lib,
// a.so] when the link is read, and ends as usr/lib/a.so under the root.
std::optional<fs::path> RootFiles::resolve(const std::string& inside) const {
    std::deque<std::string> pending = components(inside);
    std::vector<std::string> done;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part == "..") {
            // As `done` holds no links, dropping its last entry gives the real parent; at the root
            // there is nothing to drop and ".." stays there.
            if (!done.empty()) done.pop_back();
            continue;
        }
        fs::path here = root_;
        for (const std::string& d : done) here /= d;
        here /= part;
        std::error_code error;
        // symlink_status looks at the link itself; status would follow it, and an absolute target
        // would then lead out of the root.
        const fs::file_status status = fs::symlink_status(here, error);
        if (error || !fs::exists(status)) return std::nullopt;
        if (!fs::is_symlink(status)) {
            done.push_back(part);
            continue;
        }
        // Ends link loops: a pointing to b and b back to a gives up at the 41st link.
        if (++links > kMostLinks) return std::nullopt;
        const fs::path target = fs::read_symlink(here, error);
        if (error) return std::nullopt;
        // A relative target continues from the link's own folder, which `done` still names because
        // the link itself was never added.
        if (target.is_absolute()) done.clear();
        std::deque<std::string> more = components(target.string());
        pending.insert(pending.begin(), more.begin(), more.end());
    }
    fs::path file = root_;
    for (const std::string& d : done) file /= d;
    return file;
}

namespace {

// ld.so.conf's words: folders, "include <pattern>" and "hwcap" lines.
void read_ld_so_conf(const RootFiles& root, const std::string& inside, int depth,
                     std::vector<std::string>& folders) {
    // The first file has depth 0, so includes are read up to eight levels below it and deeper ones
    // are dropped without an error.
    if (depth > 8) return;  // includes that include themselves
    const auto file = root.resolve(inside);
    std::error_code error;
    if (!file || !fs::is_regular_file(*file, error)) return;
    std::ifstream in(*file);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::replace_if(line.begin(), line.end(), [](char c) { return c == ':' || c == ',' || c == '\t'; }, ' ');
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "hwcap") continue;
        if (word == "include") {
            std::string pattern;
            while (words >> pattern) {
                if (pattern.front() != '/') pattern = fs::path(inside).parent_path().string() + "/" + pattern;
                const fs::path pattern_path(pattern);
                const auto folder = root.resolve(pattern_path.parent_path().string());
                if (!folder || !fs::is_directory(*folder, error)) continue;
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(*folder, error))
                    if (fnmatch(pattern_path.filename().c_str(), entry.path().filename().c_str(), 0) == 0)
                        names.push_back(entry.path().filename().string());
                // Directory order is unspecified, and the order of files sets the order of folders
                // and so which copy of a library is found first.
                std::sort(names.begin(), names.end());  // as glob() orders them
                for (const std::string& name : names)
                    read_ld_so_conf(root, pattern_path.parent_path().string() + "/" + name, depth + 1,
                                    folders);
            }
            continue;
        }
        // The first word was already read to test for keywords, so it is handled before the next
        // is fetched. Words that are not absolute paths are ignored.
        do {
            if (word.front() == '/') folders.push_back(word);
        } while (words >> word);
    }
}

}  // namespace

std::vector<std::string> RootFiles::configured_folders() const {
    std::vector<std::string> folders;
    read_ld_so_conf(*this, "/etc/ld.so.conf", 0, folders);
    return folders;
}

RootFiles::Lookup RootFiles::find_library(const std::string& name, const elf::ElfFile& like,
                                          const std::vector<std::string>& first) const {
    Lookup lookup;
    std::vector<std::string> folders = first;
    for (const std::string& folder : configured_folders()) folders.push_back(folder);
    for (const std::string& triplet : multiarch_triplets(like)) {
        folders.push_back("/lib/" + triplet);
        folders.push_back("/usr/lib/" + triplet);
    }
    folders.push_back("/lib");
    folders.push_back("/usr/lib");
    if (like.is_64bit) {
        folders.push_back("/lib64");
        folders.push_back("/usr/lib64");
    }
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) {
        // No folder is searched in this case, so `lookup.folders` stays empty.
        candidates.push_back(name);
    } else {
        for (std::string folder : folders) {
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            // A repeated folder keeps its earliest place; with trailing slashes removed,
            // "/usr/lib/" and "/usr/lib" count as one.
            if (std::find(lookup.folders.begin(), lookup.folders.end(), folder) != lookup.folders.end())
                continue;
            lookup.folders.push_back(folder);
            candidates.push_back(folder + "/" + name);
        }
    }
    for (const std::string& inside : candidates) {
        const auto file = resolve(inside);
        std::error_code error;
        if (!file || !fs::is_regular_file(*file, error)) continue;
        try {
            elf::ElfFile elf = elf::read_elf(file->string());
            // A file of another kind does not end the search; it is noted for the caller, and a
            // later folder may still hold a match.
            if (!same_kind(elf, like)) {
                lookup.other_kinds.push_back(inside + " (" + elf::describe_machine(elf) + ")");
                continue;
            }
            // `inside` is the path before links are followed, `*file` the one after.
            lookup.found = Library{inside, *file, std::move(elf)};
            return lookup;
        } catch (const elf::ElfError& e) {
            lookup.unreadable.push_back(e.what());
        }
    }
    return lookup;
}

// The n32 case must come before the plain 32-bit one, or such a file would get the
// "mips-linux-gnu" names. An unlisted machine yields no names, leaving find_library the other
// folders.
std::vector<std::string> multiarch_triplets(const elf::ElfFile& file) {
    const bool big = file.big_endian;
    switch (file.machine) {
        case EM_MIPS:
            if (!file.is_64bit && file.mips && file.mips->abi == "n32")
                return {big ? "mips64-linux-gnuabin32" : "mips64el-linux-gnuabin32"};
            if (file.is_64bit) return {big ? "mips64-linux-gnuabi64" : "mips64el-linux-gnuabi64"};
            return {big ? "mips-linux-gnu" : "mipsel-linux-gnu"};
        case EM_X86_64: return {"x86_64-linux-gnu"};
        case EM_386: return {"i386-linux-gnu"};
        case EM_ARM: return {"arm-linux-gnueabihf", "arm-linux-gnueabi"};
        case EM_AARCH64: return {"aarch64-linux-gnu"};
        case EM_PPC: return {"powerpc-linux-gnu"};
        case EM_PPC64: return {big ? "powerpc64-linux-gnu" : "powerpc64le-linux-gnu"};
        case EM_RISCV: return {file.is_64bit ? "riscv64-linux-gnu" : "riscv32-linux-gnu"};
        default: return {};
    }
}

}  // namespace vh
