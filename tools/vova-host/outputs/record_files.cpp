#include "outputs/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "json_file.h"

namespace vh {

namespace {

constexpr const char* kPrefix = "vova-";
constexpr const char* kSuffix = ".rec";
constexpr std::size_t kDigits = 8;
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

// The number in a record file's name, or 0 for any other name.
unsigned long number_of(const std::string& name) {
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    if (name.size() != prefix.size() + kDigits + suffix.size() || !starts_with(name, prefix) ||
        !ends_with(name, suffix))
        return 0;
    const std::string digits = name.substr(prefix.size(), kDigits);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoul(digits);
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

RecordFiles::RecordFiles(const std::filesystem::path& directory) : directory_(directory) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw tool::InputError("--records " + directory_.string() + ": " +
                               (error ? error.message() : "not a directory"));
    lock_.emplace((directory_ / kLockName).string(), "--records " + directory_.string(), true);
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const std::string name = entry.path().filename().string();
        if (starts_with(name, kTempPrefix) && ends_with(name, kTempSuffix)) {
            std::filesystem::remove(entry.path(), error);  // a killed run's, never named
            continue;
        }
        const unsigned long number = number_of(name);
        if (number >= next_) next_ = number + 1;
    }
}

std::optional<std::filesystem::path> RecordFiles::write(const std::string& image) {
    std::string temp = (directory_ / (std::string(kTempPrefix) + "XXXXXX" + kTempSuffix)).string();
    const int fd = mkostemps(&temp[0], static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
    if (fd < 0) {
        last_error_ = "cannot write a record in " + directory_.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A temporary file is made private (0600); the record gets the mode any
    // new file of the process gets, as the log and the database do.
    static const mode_t mode = 0666 & ~creation_mask();
    const bool written = fchmod(fd, mode) == 0 && write_all(fd, image) && fsync(fd) == 0;
    const int write_error = errno;
    if (close(fd) != 0 || !written) {
        last_error_ = "cannot write a record in " + directory_.string() + ": " +
                      std::strerror(written ? errno : write_error);
        unlink(temp.c_str());
        return std::nullopt;
    }
    last_error_ = "no free record name in " + directory_.string();
    for (int tries = 0; tries < kMostNamesTried; ++tries, ++next_) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%0*lu%s", kPrefix, static_cast<int>(kDigits), next_,
                      kSuffix);
        const std::filesystem::path path = directory_ / name;
        const int rc = rename_no_replace(temp, path.string());
        if (rc == EEXIST) continue;
        if (rc != 0) {
            last_error_ = "cannot name " + path.string() + ": " + std::strerror(rc);
            break;
        }
        ++next_;
        return path;
    }
    unlink(temp.c_str());
    return std::nullopt;
}

void RecordFiles::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    if (!end.completed || end.restored_at) return;
    for (const Publication& publication : end.publications)
        if (!write(publication.image)) failures.push_back({Written::kRecords, last_error_});
}

}  // namespace vh
