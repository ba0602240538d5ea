/*
 * Probes a run's endpoint before the first round and sorts its faults into those that may pass and
 * those the user must mend. For a serial device, wait_for_line tries in a loop: a device that is
 * not there goes to PassingFaultWait, which sleeps before the next try, while InputError or
 * StoppedAtStart leaves the loop as an exception. A TCP host is only resolved, once, with no
 * connection made. The backoff lives in the wait object, so callers sharing one object share its
 * growth.
 */
#include "start_faults.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "json_file.h"
#include "service_notify.h"
#include "stop_signal.h"

namespace vh {

using tool::InputError;

namespace {

std::string seconds_text(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

// A device node comes and goes with its hardware; so do the folders of
// /dev/serial/by-id and the like. Elsewhere a folder that is not there
// will not appear by itself.
bool may_appear(const std::string& device) {
    if (device.rfind("/dev/", 0) == 0) return true;
    std::filesystem::path folder = std::filesystem::path(device).parent_path();
    if (folder.empty()) folder = ".";
    // With an error code given, a folder that cannot be examined counts as absent instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

PassingFaultWait::PassingFaultWait(const LinkSettings& link, ConsoleReport& console,
                                   tool::ServiceNotifier* notifier)
    : link_(link), console_(console), notifier_(notifier) {}

// A zero backoff_ marks the first call, and nothing sets it back: later calls print nothing, even
// for another fault, and go on from the last delay. With a first backoff of 1 s and a longest of 5
// s the waits are 1, 2, 4, 5 and 5 s.
void PassingFaultWait::wait(const std::string& fault) {
    if (backoff_.count() == 0) {
        console_.problem("vova-host: " + fault + "; waiting for it, trying again after " +
                         seconds_text(link_.first_backoff) + ", doubling up to " +
                         seconds_text(link_.longest_backoff));
        if (notifier_ != nullptr) notifier_->status("waiting: " + fault);
        backoff_ = link_.first_backoff;
    } else {
        backoff_ = std::min(backoff_ * 2, link_.longest_backoff);
    }
    // The wait is the start's loop: it keeps the watchdog fed while it goes.
    const auto until = std::chrono::steady_clock::now() + backoff_;
    for (;;) {
        if (notifier_ != nullptr) notifier_->still_starting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Slices no longer than the notifier allows bring the loop back to still_starting during a
        // long backoff; without a notifier the whole rest is one slice.
        const auto slice = notifier_ != nullptr ? notifier_->longest_wait(until - now) : until - now;
        if (!tool::sleep_unless_stopped(std::min<std::chrono::steady_clock::duration>(slice, until - now)))
            throw StoppedAtStart{};
    }
    if (tool::stop_requested()) throw StoppedAtStart{};
}

LineAtStart serial_line_at_start(const std::string& device) {
    const std::string named = "--serial " + device;
    struct stat status {};
    if (stat(device.c_str(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT) throw InputError(named + ": " + std::strerror(error));
        if (!may_appear(device))
            throw InputError(named + ": no such device, and no folder " +
                             std::filesystem::path(device).parent_path().string() +
                             " for it to appear in");
        return {false, named + ": no such device"};
    }
    if (!S_ISCHR(status.st_mode)) throw InputError(named + ": not a serial device");
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the process's controlling terminal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A node whose hardware is gone, or not yet there.
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return {false, named + ": " + std::strerror(error)};
        // Held by another program with exclusive use: the line's lock names it.
        if (error == EBUSY) return {};
        throw InputError(named + ": " + std::strerror(error));
    }
    // A character device need not be a terminal: /dev/null passes the mode test above and is
    // refused here, once the descriptor is closed.
    const bool terminal = isatty(fd) != 0;
    close(fd);
    if (!terminal) throw InputError(named + ": not a serial device");
    return {};
}

void tcp_endpoint_at_start(const TcpEndpoint& endpoint, const std::string& named) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints,
                               &found);
    if (rc == 0) {
        freeaddrinfo(found);
        return;
    }
    // A resolver that cannot be asked just now is the rounds' to retry.
    if (rc == EAI_AGAIN || rc == EAI_MEMORY || rc == EAI_SYSTEM) return;
    const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
    throw InputError((named.empty() ? "--tcp " + where : named) + ": cannot resolve " +
                     endpoint.host + ": " + gai_strerror(rc));
}

void wait_for_line(const SerialEndpoint* serial, const TcpEndpoint* tcp, PassingFaultWait& wait) {
    if (tcp != nullptr) tcp_endpoint_at_start(*tcp);
    if (serial == nullptr) return;
    for (;;) {
        // Probed afresh after each wait, so a device that turns up but may not be opened ends the
        // loop with InputError.
        const LineAtStart line = serial_line_at_start(serial->device);
        if (line.there) return;
        wait.wait(line.fault);
    }
}

}  // namespace vh
