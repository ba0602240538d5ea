#include "outputs/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "json_file.h"

namespace vh {

namespace {

constexpr const char* kPrefix = "vova-";
constexpr const char* kSuffix = ".rec";
constexpr int kDigits = 20;  // UINT64_MAX has 20
constexpr const char* kLockName = ".vova-host.lock";
constexpr const char* kTempPrefix = ".vova-";
constexpr const char* kTempSuffix = ".tmp";
// Names taken by someone else are skipped; past this many, something is wrong.
constexpr int kMostNamesTried = 1000;

bool starts_with(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The number in a record file's name, of any width, or 0 for any other name.
std::uint64_t number_of(const std::string& name) {
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size() || !starts_with(name, prefix) ||
        !ends_with(name, suffix))
        return 0;
    const char* const first = name.data() + prefix.size();
    const char* const last = name.data() + name.size() - suffix.size();
    std::uint64_t number = 0;
    const auto parsed = std::from_chars(first, last, number);
    if (parsed.ec != std::errc() || parsed.ptr != last) return 0;
    return number;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives `from` the name `to` unless `to` exists: 0, or the errno.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}

// The process's file mode creation mask, read without changing it (other
// threads may be creating files); where /proc does not say, the usual
// two calls of umask.
mode_t creation_mask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

}  // namespace

RecordFiles::RecordFiles(const std::filesystem::path& directory, std::uint64_t keep)
    : directory_(directory), keep_(keep) {
    // The folder itself only: the one above it is there (output_paths.h).
    std::error_code error;
    std::filesystem::create_directory(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw tool::InputError("--records " + directory_.string() + ": " +
                               (error ? error.message() : "not a directory"));
    lock_.emplace((directory_ / kLockName).string(), "--records " + directory_.string(), true);
    folder_ = directory_.string() + "/";
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const std::string name = entry.path().filename().string();
        if (starts_with(name, kTempPrefix) && ends_with(name, kTempSuffix)) {
            std::filesystem::remove(entry.path(), error);  // a killed run's, never named
            continue;
        }
        const std::uint64_t number = number_of(name);
        if (number == 0) continue;
        if (number >= next_) next_ = number == UINT64_MAX ? number : number + 1;
        if (keep_ > 0) found.emplace_back(number, name);
    }
    std::sort(found.begin(), found.end());
    for (auto& [number, name] : found) {
        Kept& kept = kept_.push_back();
        kept.number = number;
        kept.name = std::move(name);
    }
    if (!drop_oldest())
        throw tool::InputError("--records-keep " + std::to_string(keep_) + ": " + last_error_);
}

bool RecordFiles::drop_oldest() {
    while (keep_ > 0 && kept_.size() > keep_) {
        oldest_.assign(folder_).append(kept_.front().name);
        if (unlink(oldest_.c_str()) != 0 && errno != ENOENT) {
            last_error_ = "cannot remove " + oldest_ + ": " + std::strerror(errno);
            return false;
        }
        kept_.pop_front();
    }
    return true;
}

bool RecordFiles::write(const std::string& image) {
    temp_.assign(folder_).append(kTempPrefix).append("XXXXXX").append(kTempSuffix);
    const int fd = mkostemps(&temp_[0], static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
    if (fd < 0) {
        last_error_ = "cannot write a record in " + directory_.string() + ": " + std::strerror(errno);
        return false;
    }
    // A temporary file is made private (0600); the record gets the mode any
    // new file of the process gets, as the log and the database do.
    static const mode_t mode = 0666 & ~creation_mask();
    const bool written = fchmod(fd, mode) == 0 && write_all(fd, image) && fsync(fd) == 0;
    const int write_error = errno;
    if (close(fd) != 0 || !written) {
        last_error_ = "cannot write a record in " + directory_.string() + ": " +
                      std::strerror(written ? errno : write_error);
        unlink(temp_.c_str());
        return false;
    }
    for (int tries = 0; tries < kMostNamesTried; ++tries, ++next_) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%0*" PRIu64 "%s", kPrefix, kDigits, next_, kSuffix);
        path_.assign(folder_).append(name);
        const int rc = rename_no_replace(temp_, path_);
        if (rc == EEXIST) continue;
        if (rc != 0) {
            last_error_ = "cannot name " + path_ + ": " + std::strerror(rc);
            unlink(temp_.c_str());
            return false;
        }
        if (keep_ > 0) {
            Kept& kept = kept_.push_back();
            kept.number = next_;
            kept.name.assign(name);
            if (!drop_oldest()) {
                ++next_;
                return false;  // written, but the oldest is still there
            }
        }
        ++next_;
        return true;
    }
    last_error_ = "no free record name in " + directory_.string();
    unlink(temp_.c_str());
    return false;
}

void RecordFiles::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    if (!end.completed || end.restored_at) return;
    for (const Publication& publication : end.publications)
        if (!write(publication.image)) failures.push_back({&kWrites, last_error_});
}

}  // namespace vh
