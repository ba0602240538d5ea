#pragma once
// What a run meets at its start that goes away by itself (a serial device
// not there yet, as a USB adapter unplugged; a history database another
// program holds) is waited out, with the backoff the link uses and one line
// on the console, as the same faults are in the middle of a run. What the
// user must change (a path that can never work, a device that is no
// terminal or may not be opened, a host name that does not resolve) is bad
// input: tool::InputError, exit status 2. `check` meets the same checks.

#include <string>

#include "line/link_settings.h"
#include "outputs/console_report.h"

namespace tool {
class ServiceNotifier;
}

namespace vh {

// A stop signal came while the run waited at its start.
struct StoppedAtStart {};

// Waits between tries at something a passing fault holds up: the link's
// backoff (its first, doubled each time up to its longest).
class PassingFaultWait {
public:
    PassingFaultWait(const LinkSettings& link, ConsoleReport& console,
                     tool::ServiceNotifier* notifier = nullptr);

    // Tells `fault` the first time ("...; waiting for it, trying again
    // every ..."), then sleeps the next backoff. Throws StoppedAtStart.
    void wait(const std::string& fault);

private:
    LinkSettings link_;
    ConsoleReport& console_;
    tool::ServiceNotifier* notifier_;
    std::chrono::milliseconds backoff_{0};
};

// How the line of a serial device or a TCP endpoint is at the start of a
// run. Throws tool::InputError for a fault the user must mend.
struct LineAtStart {
    bool there = true;
    std::string fault;  // when it is not there: why, in one line
};
LineAtStart serial_line_at_start(const std::string& device);
// `named` is how a refusal names the endpoint: "--tcp HOST:PORT" when
// empty, or e.g. "site.yaml:3: lines.gw.tcp: HOST:PORT".
void tcp_endpoint_at_start(const TcpEndpoint& endpoint, const std::string& named = "");

// The line of a run's options: checked, and a serial device that is not
// there waited for (not with --simulate).
void wait_for_line(const SerialEndpoint* serial, const TcpEndpoint* tcp, PassingFaultWait& wait);

}  // namespace vh
