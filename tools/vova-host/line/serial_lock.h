#pragma once
// A serial line held by one run: `flock` on the device, the UUCP lock file
// /run/lock/LCK..NAME (where /run/lock exists) with our process id, and
// TIOCEXCL on the open line (ModbusLink sets it), which together keep out
// other vova-host runs and the tools that honour either convention.
//
// A line another process holds is refused at once, naming the holder: its
// process id and name, from the lock file or /proc/locks. A stale lock file
// (its process gone) is taken over. What cannot be locked for another
// reason (a device that does not open) is left to the link to tell.

#include <stdexcept>
#include <string>

namespace vh {

struct LineInUse : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class SerialLock {
public:
    // Throws LineInUse: "DEVICE is in use by process PID (NAME)".
    explicit SerialLock(const std::string& device);
    ~SerialLock();
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    // The descriptor holding the flock (-1 when the device did not open).
    int fd() const { return fd_; }

private:
    std::string device_;
    std::string lock_file_;  // ours to remove at the end; empty: none made
    int fd_ = -1;
};

// The UUCP lock file's name for a device: /dev/ttyUSB0 -> LCK..ttyUSB0,
// /dev/pts/3 -> LCK..pts_3.
std::string uucp_lock_name(const std::string& device);

}  // namespace vh
