/*
 * Turns the service's progress into sd_notify messages and works out when a watchdog ping is due.
 * The constructor reads the environment once, and every message then goes through send, which
 * drops it when nobody listens. Polling threads report through came_round and thread_ended, which
 * share two flag vectors under lock_. set_threads has to size these first, since a report for an
 * index beyond them is ignored.
 */
#include "service_notify.h"

#include <cstdlib>

#ifdef VOVA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace tool {

ServiceNotifier::ServiceNotifier() {
#ifdef VOVA_HAVE_SYSTEMD
    const char* socket = std::getenv("NOTIFY_SOCKET");
    listening_ = socket != nullptr && *socket != '\0';
    uint64_t usec = 0;
    // A result of 0 or below leaves watchdog_ at zero, which longest_wait takes as no watchdog.
    if (listening_ && sd_watchdog_enabled(0, &usec) > 0)
        watchdog_ = std::chrono::microseconds(static_cast<long long>(usec));
#endif
}

bool ServiceNotifier::available() {
#ifdef VOVA_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

std::chrono::steady_clock::duration ServiceNotifier::longest_wait(
    std::chrono::steady_clock::duration fallback) const {
    if (watchdog_.count() <= 0) return fallback;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(watchdog_ / 4);
}

void ServiceNotifier::send(const std::string& state) {
#ifdef VOVA_HAVE_SYSTEMD
    if (listening_) sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

void ServiceNotifier::ready(const std::string& status) { send("READY=1\nSTATUS=" + status); }

void ServiceNotifier::status(const std::string& status) { send("STATUS=" + status); }

void ServiceNotifier::stopping(const std::string& status) { send("STOPPING=1\nSTATUS=" + status); }

void ServiceNotifier::still_starting() {
    // Each wait at the start is a backoff (5 s at most) after a try (the
    // history's busy timeout, 2 s): half a minute more is ample.
    send("WATCHDOG=1\nEXTEND_TIMEOUT_USEC=30000000");
}

void ServiceNotifier::set_threads(std::size_t threads) {
    const std::lock_guard<std::mutex> guard(lock_);
    came_round_.assign(threads, false);
    ended_.assign(threads, false);
}

void ServiceNotifier::came_round(std::size_t thread, const std::string& status) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (thread >= came_round_.size()) return;
    came_round_[thread] = true;
    ping_if_all_came_round(status);
}

void ServiceNotifier::thread_ended(std::size_t thread) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (thread >= ended_.size()) return;
    ended_[thread] = true;
    // The others may have been waiting for this thread alone, so its end can itself make a ping
    // due.
    ping_if_all_came_round();
}

// The caller holds lock_. With three threads polling and only 0 and 2 come round, nothing is sent;
// once thread 1 reports or ends, one ping goes out and the flags start again from false.
void ServiceNotifier::ping_if_all_came_round(const std::string& status) {
    bool any_polling = false;
    for (std::size_t i = 0; i < came_round_.size(); ++i) {
        if (ended_[i]) continue;
        if (!came_round_[i]) return;
        any_polling = true;
    }
    if (!any_polling) return;  // the run is ending: STOPPING=1 follows
    send(status.empty() ? std::string("WATCHDOG=1") : "WATCHDOG=1\nSTATUS=" + status);
    came_round_.assign(came_round_.size(), false);
}

}  // namespace tool
