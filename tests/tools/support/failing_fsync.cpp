// Preloaded into vova-host: fsync and fdatasync fail with EIO on a record's
// temporary file (.vova-*.tmp), as a failing disk would, and pass through
// to the C library for every other file.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool is_record_temp(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string path(target, static_cast<std::size_t>(n));
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.rfind(".vova-", 0) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

template <typename Call>
int sync_or_fail(const char* symbol, int fd) {
    if (is_record_temp(fd)) {
        errno = EIO;
        return -1;
    }
    const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, symbol));
    return real != nullptr ? real(fd) : (errno = ENOSYS, -1);
}

}  // namespace

extern "C" int fsync(int fd) { return sync_or_fail<int (*)(int)>("fsync", fd); }
extern "C" int fdatasync(int fd) { return sync_or_fail<int (*)(int)>("fdatasync", fd); }
