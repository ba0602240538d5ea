#include "memory_socket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The socket's own branches tell the fuzzer nothing about the link (before,
// the kernel took them): left out of the coverage feedback.
#if defined(__clang__)
#define MEMORY_SOCKET_CALL __attribute__((no_sanitize("coverage")))
#else
#define MEMORY_SOCKET_CALL
#endif

namespace fuzz {

namespace {

std::atomic<MemorySocket*> current{nullptr};

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "memory socket: %s\n", what);
    std::abort();
}

// The connection a call on `fd` is for, or null when it is any other
// descriptor.
MEMORY_SOCKET_CALL MemorySocket* socket_of(int fd) {
    MemorySocket* socket = current.load(std::memory_order_acquire);
    return socket != nullptr && fd >= 0 && fd == socket->descriptor() ? socket : nullptr;
}

// libmodbus reaches these functions through the dynamic linker: the ones it
// finds must be this program's (they are, when the program exports them).
void check_calls_are_served() {
    const struct {
        const char* name;
        void* ours;
    } calls[] = {
        {"send", reinterpret_cast<void*>(&::send)},
        {"recv", reinterpret_cast<void*>(&::recv)},
        {"select", reinterpret_cast<void*>(&::select)},
        {"read", reinterpret_cast<void*>(&::read)},
        {"shutdown", reinterpret_cast<void*>(&::shutdown)},
        {"close", reinterpret_cast<void*>(&::close)},
    };
    for (const auto& call : calls)
        if (dlsym(RTLD_DEFAULT, call.name) != call.ours) {
            std::fprintf(stderr, "memory socket: %s is the C library's, not this program's\n",
                         call.name);
            std::abort();
        }
}

}  // namespace

MemorySocket::MemorySocket() {
    check_calls_are_served();
    fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fault("cannot reserve a descriptor");
    MemorySocket* none = nullptr;
    if (!current.compare_exchange_strong(none, this)) fault("one at a time");
}

MemorySocket::~MemorySocket() {
    current.store(nullptr, std::memory_order_release);
    close(fd_);
}

int MemorySocket::connect() {
    if (link_open_) fault("a new connection before the link closed the last one");
    link_open_ = true;
    link_shut_ = false;
    hung_up_ = false;
    written_.clear();
    parts_.clear();
    read_in_front_ = 0;
    return fd_;
}

MEMORY_SOCKET_CALL std::size_t MemorySocket::take_written(unsigned char* out, std::size_t n) {
    const std::size_t got = std::min(n, written_.size());
    std::memcpy(out, written_.data(), got);
    written_.erase(0, got);
    return got;
}

MEMORY_SOCKET_CALL void MemorySocket::write(const std::string& bytes, std::size_t piece) {
    if (hung_up_ || !link_open_ || bytes.empty()) return;
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) parts_.push_back(bytes.substr(at, piece));
}

void MemorySocket::hang_up() { hung_up_ = true; }

MEMORY_SOCKET_CALL long MemorySocket::link_send(const void* data, std::size_t n) {
    if (!link_open_) {
        errno = EBADF;
        return -1;
    }
    if (link_shut_) {
        errno = EPIPE;
        return -1;
    }
    if (hung_up_) {
        errno = EPIPE;  // as from a socketpair whose other end is closed
        return -1;
    }
    written_.append(static_cast<const char*>(data), n);
    return static_cast<long>(n);
}

MEMORY_SOCKET_CALL long MemorySocket::link_recv(void* out, std::size_t n, bool dont_wait) {
    if (!link_open_) {
        errno = EBADF;
        return -1;
    }
    if (n == 0) return 0;
    if (parts_.empty()) {
        if (hung_up_ || link_shut_) return 0;
        if (dont_wait) {
            errno = EAGAIN;
            return -1;
        }
        fault("a blocking read of a connection nothing will be written to: the link would hang");
    }
    const std::string& front = parts_.front();
    const std::size_t got = std::min(n, front.size() - read_in_front_);
    std::memcpy(out, front.data() + read_in_front_, got);
    read_in_front_ += got;
    if (read_in_front_ == front.size()) {
        parts_.pop_front();
        read_in_front_ = 0;
    }
    return static_cast<long>(got);
}

MEMORY_SOCKET_CALL int MemorySocket::link_shutdown() {
    if (!link_open_) {
        errno = EBADF;
        return -1;
    }
    link_shut_ = true;
    return 0;
}

MEMORY_SOCKET_CALL int MemorySocket::link_close() {
    if (!link_open_) {
        errno = EBADF;
        return -1;
    }
    link_open_ = false;
    parts_.clear();
    read_in_front_ = 0;
    return 0;
}

}  // namespace fuzz

// The C library's functions as this program's own: calls on the memory
// socket's descriptor are served above, all others go on. AddressSanitizer
// defines its interceptors of these functions as weak symbols: these take
// their place in the program and call them in turn for other descriptors.

extern "C" {
ssize_t __interceptor_send(int, const void*, size_t, int) __attribute__((weak));
ssize_t __interceptor_recv(int, void*, size_t, int) __attribute__((weak));
ssize_t __interceptor_read(int, void*, size_t) __attribute__((weak));
int __interceptor_select(int, fd_set*, fd_set*, fd_set*, timeval*) __attribute__((weak));
int __interceptor_ppoll(pollfd*, nfds_t, const timespec*, const sigset_t*) __attribute__((weak));
int __interceptor_shutdown(int, int) __attribute__((weak));
int __interceptor_close(int) __attribute__((weak));
}

namespace {

template <typename Function>
Function next(Function interceptor, const char* name) {
    if (interceptor != nullptr) return interceptor;
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "memory socket: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

#define FUZZ_NEXT(name) static const auto next_##name = next(__interceptor_##name, #name)

}  // namespace

extern "C" {

MEMORY_SOCKET_CALL ssize_t send(int fd, const void* data, size_t n, int flags) {
    if (fuzz::MemorySocket* socket = fuzz::socket_of(fd)) return socket->link_send(data, n);
    FUZZ_NEXT(send);
    return next_send(fd, data, n, flags);
}

MEMORY_SOCKET_CALL ssize_t recv(int fd, void* out, size_t n, int flags) {
    if (fuzz::MemorySocket* socket = fuzz::socket_of(fd))
        return socket->link_recv(out, n, (flags & MSG_DONTWAIT) != 0);
    FUZZ_NEXT(recv);
    return next_recv(fd, out, n, flags);
}

MEMORY_SOCKET_CALL ssize_t read(int fd, void* out, size_t n) {
    if (fuzz::MemorySocket* socket = fuzz::socket_of(fd)) return socket->link_recv(out, n, false);
    FUZZ_NEXT(read);
    return next_read(fd, out, n);
}

// The link waits for its own descriptor alone; a set holding it and others
// is not served.
MEMORY_SOCKET_CALL int select(int nfds, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) {
    const fuzz::MemorySocket* socket = nullptr;
    for (int fd = 0; fd < nfds && socket == nullptr; ++fd)
        if (readable != nullptr && FD_ISSET(fd, readable)) socket = fuzz::socket_of(fd);
    if (socket != nullptr) {
        const int fd = socket->descriptor();
        for (int other = 0; other < nfds; ++other)
            if ((other != fd && readable != nullptr && FD_ISSET(other, readable)) ||
                (writable != nullptr && FD_ISSET(other, writable)) ||
                (failed != nullptr && FD_ISSET(other, failed)))
                fuzz::fault("select on the memory socket and other descriptors");
        if (!socket->link_open()) {
            errno = EBADF;
            return -1;
        }
        if (socket->link_readable()) return 1;
        FD_CLR(fd, readable);
        return 0;  // timed out: nothing can come while the link waits
    }
    FUZZ_NEXT(select);
    return next_select(nfds, readable, writable, failed, timeout);
}

// The C library declares the descriptors of ppoll as only written to (for
// its checks of the caller), which GCC then holds against reading them here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
MEMORY_SOCKET_CALL int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    const fuzz::MemorySocket* socket = nullptr;
    for (nfds_t i = 0; i < n && socket == nullptr; ++i) socket = fuzz::socket_of(fds[i].fd);
    if (socket != nullptr) {
        if (n != 1) fuzz::fault("ppoll on the memory socket and other descriptors");
        if (!socket->link_open()) {
            fds[0].revents = POLLNVAL;
            return 1;
        }
        fds[0].revents = 0;
        if ((fds[0].events & POLLIN) != 0 && socket->link_readable())
            fds[0].revents = static_cast<short>(POLLIN | (socket->hung_up() ? POLLHUP : 0));
        return fds[0].revents != 0 ? 1 : 0;
    }
    FUZZ_NEXT(ppoll);
    return next_ppoll(fds, n, timeout, mask);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

MEMORY_SOCKET_CALL int shutdown(int fd, int how) __THROW {
    if (fuzz::MemorySocket* socket = fuzz::socket_of(fd)) return socket->link_shutdown();
    FUZZ_NEXT(shutdown);
    return next_shutdown(fd, how);
}

// The memory socket's descriptor stays reserved: closing it ends the
// connection only.
MEMORY_SOCKET_CALL int close(int fd) {
    if (fuzz::MemorySocket* socket = fuzz::socket_of(fd)) return socket->link_close();
    FUZZ_NEXT(close);
    return next_close(fd);
}

}  // extern "C"
