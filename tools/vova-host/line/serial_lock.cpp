#include "line/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vh {

namespace {

std::string process_text(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

bool alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The process holding a flock on the file, from /proc/locks; 0 if none found.
long flock_holder(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:7 0 EOF"
        std::istringstream in(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(in >> number >> kind)) continue;
        if (kind == "->") in >> kind;  // a waiter
        if (!(in >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
        unsigned maj = 0, min = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &maj, &min, &inode) != 3) continue;
        if (inode == st.st_ino && makedev(maj, min) == st.st_dev && pid != getpid()) return pid;
    }
    return 0;
}

// The process id a UUCP lock file holds (ten characters and a newline, or
// a binary int of old), 0 if none can be read.
long lock_file_pid(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long pid = 0;
    if (std::sscanf(text.c_str(), "%ld", &pid) == 1) return pid;
    if (text.size() == sizeof(int)) {
        int binary = 0;
        text.copy(reinterpret_cast<char*>(&binary), sizeof binary);
        return binary;
    }
    return 0;
}

// The device a path leads to (links resolved, as other programs on the
// machine name it), or the path itself while nothing is there.
std::string real_device(const std::string& device) {
    char resolved[PATH_MAX];
    if (realpath(device.c_str(), resolved) == nullptr) return device;
    return resolved;
}

}  // namespace

std::string lock_directory() {
    const char* given = std::getenv("VOVA_LOCK_DIR");
    return given != nullptr && *given != '\0' ? given : "/run/lock";
}

std::string uucp_lock_name(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    const auto slash = device.rfind("/dev/", 0) == 0 ? std::string::npos : name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

SerialLock::SerialLock(const std::string& device)
    : SerialLock(device, lock_directory()) {}

SerialLock::SerialLock(const std::string& device, const std::string& directory)
    : device_(device) {
    // The UUCP lock file first: it names its holder even when the holder
    // opened the device some other way.
    struct stat dir {};
    if (stat(directory.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
        access(directory.c_str(), W_OK) == 0) {
        const std::string path = directory + "/" + uucp_lock_name(real_device(device));
        char text[16];
        std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
        for (int attempt = 0; attempt < 2 && lock_file_.empty(); ++attempt) {
            const int lock = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (lock >= 0) {
                const bool written = write(lock, text, 11) == 11;
                close(lock);
                if (written) lock_file_ = path;
                break;
            }
            if (errno != EEXIST) break;  // no lock file to be had: flock alone
            const long pid = lock_file_pid(path);
            if (pid == getpid()) break;
            if (alive(pid))
                throw LineInUse(device + " is in use by " + process_text(pid) + " (lock file " +
                                path + ")");
            unlink(path.c_str());  // stale: its process is gone
        }
    }
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;  // the link tells why when it opens the line
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const long pid = flock_holder(fd_);
        close(fd_);
        fd_ = -1;
        if (!lock_file_.empty()) unlink(lock_file_.c_str());
        lock_file_.clear();
        throw LineInUse(device + " is in use by " +
                        (pid > 0 ? process_text(pid) : std::string("another process")));
    }
}

bool SerialLock::holds(const std::string& device) const {
    struct stat held {}, now {};
    return fd_ >= 0 && fstat(fd_, &held) == 0 && stat(device.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

SerialLock::~SerialLock() {
    if (fd_ >= 0) close(fd_);
    if (!lock_file_.empty()) unlink(lock_file_.c_str());
}

}  // namespace vh
