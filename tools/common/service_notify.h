#pragma once
// Telling systemd how a service goes (a unit of Type=notify with
// WatchdogSec=), through libsystemd's sd_notify: READY=1 once the first
// round is set up, WATCHDOG=1 as the rounds go, STATUS= a short summary,
// STOPPING=1 at the end. Outside such a unit (no NOTIFY_SOCKET), and in a
// build without libsystemd, every call does nothing.
//
// The watchdog is pinged from the polling loops themselves, never from a
// timer of its own, so that a polling thread that hangs stops the pings and
// systemd restarts the service. With several polling threads (a site's
// lines) the rule is: a ping goes out only when every thread still polling
// has come round its loop (ended a round, or woken from its wait between
// rounds) since the last ping. A thread waits in slices of at most a
// quarter of the watchdog interval, so a long interval between rounds does
// not hold the pings back.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tool {

class ServiceNotifier {
public:
    // Reads NOTIFY_SOCKET and WATCHDOG_USEC (WATCHDOG_PID, when set, must
    // be this process) as they are now.
    ServiceNotifier();

    // True when built with libsystemd.
    static bool available();
    // True when a service manager listens (NOTIFY_SOCKET is set).
    bool listening() const { return listening_; }
    // The unit's WatchdogSec=; zero when none.
    std::chrono::microseconds watchdog_interval() const { return watchdog_; }
    // The longest a polling thread should wait before coming round its loop:
    // a quarter of the watchdog interval, or `fallback` without a watchdog.
    std::chrono::steady_clock::duration longest_wait(std::chrono::steady_clock::duration fallback) const;

    void ready(const std::string& status);
    void status(const std::string& status);
    void stopping(const std::string& status);

    // From the one thread there is before polling starts, while it waits
    // out a fault: a watchdog ping, and more time to start (systemd's
    // TimeoutStartSec= counts to READY=1).
    void still_starting();

    // Polling thread `thread` (0 to threads - 1) came round its loop; pings
    // when every thread still polling has since the last ping.
    void set_threads(std::size_t threads);
    // `status`, when given, goes with the ping as STATUS=.
    void came_round(std::size_t thread, const std::string& status = std::string());
    // Thread `thread` polls no more: it holds the pings back no longer.
    void thread_ended(std::size_t thread);

private:
    void send(const std::string& state);
    void ping_if_all_came_round(const std::string& status = std::string());

    bool listening_ = false;
    std::chrono::microseconds watchdog_{0};
    std::mutex lock_;
    std::vector<bool> came_round_;
    std::vector<bool> ended_;
};

}  // namespace tool
