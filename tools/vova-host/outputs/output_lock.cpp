/*
 * Claims an output for one process with an exclusive, non-blocking flock on a file kept open as
 * long as the object lives. The constructor either leaves fd_ locked or throws, reopen swaps in a
 * new descriptor once that one is locked too, and closing fd_ drops the lock.
 */
#include "outputs/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json_file.h"

namespace vh {

namespace {

// The holder's process id as its lock file says, or "".
std::string holder_of(int fd) {
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return std::string();
    std::string pid(text, static_cast<std::size_t>(got));
    pid = pid.substr(0, pid.find('\n'));
    // A file holding "4711" and a newline gives "4711"; other text gives "", so no wrong process
    // is named.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    return pid;
}

}  // namespace

OutputLock::OutputLock(const std::string& file, const std::string& what, bool note_holder)
    : file_(file), what_(what) {
    // Opened without truncating, since the file may still hold the id of the process that has the
    // lock.
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw tool::InputError(what + ": " + file + ": " + std::strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because reading the holder and closing may overwrite errno.
        const int error = errno;
        const std::string holder = note_holder ? holder_of(fd_) : std::string();
        close(fd_);
        fd_ = -1;
        if (error != EWOULDBLOCK)
            throw tool::InputError(what + ": cannot lock " + file + ": " + std::strerror(error));
        throw tool::InputError(what + ": in use by another run: " + file + " is locked" +
                               (holder.empty() ? std::string() : " by process " + holder));
    }
    if (note_holder) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_, 0) != 0 || write(fd_, pid.data(), pid.size()) < 0) {
            // The lock holds all the same; only the refusal line of a
            // second run will lack the process id.
        }
    }
}

bool OutputLock::reopen(std::string& error) {
    const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = what_ + ": cannot open " + file_ + " again: " + std::strerror(errno);
        return false;
    }
    struct stat held {};
    struct stat named {};
    // Device and inode together identify a file, whatever its name now leads to.
    if (fstat(fd_, &held) == 0 && fstat(fd, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        close(fd);  // the same file: a second lock on it would be refused
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(fd);
        error = what_ + ": cannot lock " + file_ + " again: " +
                (why == EWOULDBLOCK ? std::string("another run holds it") : std::strerror(why));
        return false;
    }
    // The old lock goes last, so each failure above leaves it held.
    close(fd_);
    fd_ = fd;
    return true;
}

OutputLock::~OutputLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace vh
