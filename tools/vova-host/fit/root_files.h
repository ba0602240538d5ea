#pragma once
// Files inside a copy of a controller's root file system, found as its own
// loader would find them: links are followed inside the root (an absolute
// link target starts again at the root, ".." never climbs above it), and
// shared libraries are looked up in the root's library folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fit/elf_file.h"

namespace vh {

class RootFiles {
public:
    explicit RootFiles(std::filesystem::path root);

    // The file at `inside` (an absolute path as the controller sees it) after
    // every link, as a path on this machine; nothing when it leads nowhere.
    std::optional<std::filesystem::path> resolve(const std::string& inside) const;

    struct Library {
        std::string inside;  // where the loader finds it, e.g. "/lib/libc.so.6"
        std::filesystem::path file;
        elf::ElfFile elf;
    };
    struct Lookup {
        std::optional<Library> found;
        std::vector<std::string> folders;      // searched, in order
        std::vector<std::string> other_kinds;  // "/lib/libc.so.6 (MIPS, 32-bit little-endian)"
        std::vector<std::string> unreadable;   // one line each
    };
    // The shared library `name` as a process of the kind of `like` loads it:
    // the first candidate of the same machine, class and byte order in the
    // folders `first` (the asking file's DT_RPATH or DT_RUNPATH, as the
    // controller sees them), then the root's ld.so.conf folders, then
    // lib/<triplet>, usr/lib/<triplet>, lib, usr/lib (lib64, usr/lib64 for
    // 64-bit). A name with a '/' is that file.
    Lookup find_library(const std::string& name, const elf::ElfFile& like,
                        const std::vector<std::string>& first = {}) const;

    // The folders the root's /etc/ld.so.conf names, its includes followed.
    std::vector<std::string> configured_folders() const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Debian's multiarch names for a file's kind ("mipsel-linux-gnu", ...).
std::vector<std::string> multiarch_triplets(const elf::ElfFile& file);

}  // namespace vh
