#pragma once
// One writer per output: a run holds an exclusive flock on each output for
// as long as it runs, and a second run on the same output is refused before
// it writes anything. The lock goes with the process, however it ends.
//
//   --records DIR    DIR/.vova-host.lock
//   --alarm-log FILE the log file itself
//   --history DB     DB.lock, beside the database (SQLite's own locks on the
//                    database file are left to SQLite)
//
// A lock file holds the process id of its holder, for the refusal line.
// Lock files stay when the run ends: removing one could let two runs hold
// two different files of the same name.

#include <string>

namespace vh {

class OutputLock {
public:
    // Opens (creating) `file` and locks it for the output `what`
    // ("--records DIR"). Throws tool::InputError when another run holds it
    // or it cannot be opened. With `note_holder`, the file's content is
    // replaced by this process's id.
    OutputLock(const std::string& file, const std::string& what, bool note_holder);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // The open, locked file, for an output that writes to it.
    int fd() const { return fd_; }

    // Opens `file` again when its name no longer leads to the file held (it
    // was renamed or removed, as a rotation does; a new one is created),
    // locks the new file and lets the old one go. False, with the reason in
    // `error`, when the new file cannot be opened or locked: the old one is
    // kept, locked.
    bool reopen(std::string& error);

private:
    std::string file_;
    std::string what_;
    int fd_ = -1;
};

}  // namespace vh
