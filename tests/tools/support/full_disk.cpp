// Preloaded into vova-host: once the file named by VOVA_FULL_DISK_FLAG
// exists, every write to a file whose name starts with "full-disk" fails
// with ENOSPC, as on a disk that has filled up; every other write, and every
// write before the flag, passes through to the C library.

#include <dlfcn.h>
#include <limits.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool disk_full(int fd) {
    const char* flag = std::getenv("VOVA_FULL_DISK_FLAG");
    if (flag == nullptr || access(flag, F_OK) != 0) return false;
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string path(target, static_cast<std::size_t>(n));
    return path.compare(path.rfind('/') + 1, 9, "full-disk") == 0;
}

template <typename Call>
Call real(const char* symbol) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (disk_full(fd)) return errno = ENOSPC, -1;
    return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

// With 64-bit file offsets on a 32-bit system the headers name pwrite64 pwrite.
#if !defined(_FILE_OFFSET_BITS) || _FILE_OFFSET_BITS != 64
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    if (disk_full(fd)) return errno = ENOSPC, -1;
    return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, at);
}
#endif

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    if (disk_full(fd)) return errno = ENOSPC, -1;
    return real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, data, size, at);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (disk_full(fd)) return errno = ENOSPC, -1;
    return real<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, parts, count);
}
