/*
 * Creates a uniquely named folder under TMPDIR, or under /tmp when that is unset or empty, builds
 * paths inside it, and deletes the tree on destruction.
 */
#pragma once
// A directory of its own for each test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tooltest {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vova-tools-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copied object would delete the folder while the first one still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace tooltest
