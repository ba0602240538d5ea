#pragma once
// A serial line held by one run: `flock` on the device, the UUCP lock file
// LCK..NAME in the lock folder (where it exists and may be written) with
// our process id, NAME the device the path leads to, and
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
    // The same with the UUCP lock file in `directory`.
    SerialLock(const std::string& device, const std::string& directory);
    ~SerialLock();
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    // The descriptor holding the flock (-1 when the device did not open).
    int fd() const { return fd_; }
    // Whether the device `device` leads to now is the one locked (not one
    // that went away and was made again since).
    bool holds(const std::string& device) const;

private:
    std::string device_;
    std::string lock_file_;  // ours to remove at the end; empty: none made
    int fd_ = -1;
};

// The folder of UUCP lock files: $VOVA_LOCK_DIR when set, else /run/lock,
// where the machine's serial tools keep theirs.
std::string lock_directory();

// The UUCP lock file's name for a device: /dev/ttyUSB0 -> LCK..ttyUSB0,
// /dev/pts/3 -> LCK..pts_3.
std::string uucp_lock_name(const std::string& device);

}  // namespace vh
