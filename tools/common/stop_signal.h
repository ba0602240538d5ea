#pragma once
// SIGINT and SIGTERM ask a tool to stop: the first raises a flag, which the
// tool's loops look at between steps (every wait in them is bounded), and
// cuts short a wait on the line registered with CutOnStop; a second one ends
// the process at once, with the status 128 + its number.
//
// The handlers belong to the thread that installs them: a stop signal that
// the kernel hands to another thread (a server or a listener thread) is
// passed on to it, so that its blocking calls are the ones interrupted.

#include <chrono>

namespace tool {

// Installs the handlers for the calling thread (the one that polls).
void catch_stop_signals();
bool stop_requested();
// The signal that asked to stop, 0 when none did; request_stop counts as SIGTERM.
int stop_signal_number();
// For tests and in-process use: raise the flag as a signal would.
void request_stop();

// SIGHUP asks a run to open its log files again by name (logrotate's
// convention: the file was renamed, a new one is to be created) and to print
// its statistics so far; the run goes on. The handler only raises a flag,
// which the run looks at when a round ends. Calls it interrupts are
// restarted.
void catch_reopen_signal();
// True once for each request: the flag is cleared as it is read (several
// signals before a look count as one).
bool reopen_requested();

// Sleeps for `duration`, or less when a stop is requested meanwhile.
// Returns false when it was cut short.
bool sleep_unless_stopped(std::chrono::steady_clock::duration duration);

// While one lives, a stop signal turns the descriptor `fd` into one that is
// at its end (reads give end of file), so that a call waiting on it (in a
// library that waits again after an interrupted wait) returns at once. The
// line itself is put back when the guard ends. Several may live at once, one
// on each polling thread of a site (up to 64).
class CutOnStop {
public:
    explicit CutOnStop(int fd);
    ~CutOnStop();
    CutOnStop(const CutOnStop&) = delete;
    CutOnStop& operator=(const CutOnStop&) = delete;

    // True when a stop signal cut the line meanwhile.
    bool cut() const;

private:
    int slot_ = -1;  // its line's slot in the handler's table
};

}  // namespace tool
