#pragma once
// One line of a site and the cabinets on it, polled as the host polls them:
// one thread per line, the line's cabinets in turn, one exchange at a time,
// each as often as its interval allows. Lines run in parallel; each
// cabinet's device is called from its line's thread only.
//
// The cabinet due first goes next, on its own beat: a round that starts late
// because the line was busy is followed by the next at its due time, at once
// if that has passed, so a delay costs no round. On a shared line a cabinet
// whose round failed is tried again after a backoff (its interval, or the
// line's timeout if longer, doubled for each failure in a row up to eight
// times), so a dead cabinet costs the others at most its timeouts once per
// backoff; a cabinet alone on its line keeps its beat (the link's own
// reconnect backoff paces a link that is down). A shared line that cannot
// give each cabinet its interval says so once, and then polls back to back:
// the cabinet waiting longest first. It cannot when a cabinet falls a whole
// interval behind and the cabinets that answer ask for more than the line's
// time (each one's last round against its interval): a dead unit's timeouts
// delay the others, but its backoff is no load.
//
// Each round ends in one place (LinePoller::poll, after its outputs): the
// place for whatever must follow every round.
//
// The outputs of every line are reached under one lock (`outputs`): the
// round's end goes to the cabinet's fan-out, and its figures are counted,
// with the lock held.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "line/modbus_link.h"
#include "line/round_runner.h"
#include "outputs/console_report.h"
#include "outputs/round_times.h"
#include "round/device_calls.h"
#include "round/output_fanout.h"

class SPModbus;

namespace tool {
class ServiceNotifier;
}

namespace vh {

// A cabinet of a site as its line polls it, and what its rounds came to.
struct PolledCabinet {
    using Clock = std::chrono::steady_clock;

    CabinetId id;  // named in its rounds' ends and the messages about it when id.named
    SPModbus* device = nullptr;
    DeviceCalls* calls = nullptr;
    OutputFanout* fanout = nullptr;
    double interval_s = 1.0;

    RoundTimes times;
    LinkCounters link;  // its own share of its line's exchanges
    unsigned long attempted = 0;
    unsigned long failed = 0;
    unsigned long failed_in_a_row = 0;  // rounds failed or not wholly written
    bool gave_up = false;               // --max-failures reached, or its line lost
    bool done = false;                  // no more rounds for it
    int round = 0;
    Clock::time_point due{};
    // What its last round took when the cabinet answered it, less the
    // line's settling after another unit's failed exchange; zero when the
    // round failed on the line (a cabinet that does not answer is paced by
    // its backoff and asks nothing of the line's time).
    std::chrono::duration<double> answered_in{};
    // Its round as the line answered it, kept from round to round: the
    // slots of its answers are reused.
    RoundResult result;
};

struct PollRules {
    unsigned rounds = 0;        // per cabinet; 0: until stopped
    unsigned max_failures = 0;  // failed rounds in a row that end a cabinet's polling
};

class LinePoller {
public:
    LinePoller(std::string name, ModbusLink& link, std::vector<PolledCabinet*> cabinets,
               PollRules rules, std::mutex& outputs, ConsoleReport& console);

    // Polls until every cabinet of the line has had its rounds, a stop is
    // asked for, or the line meets a fault retrying cannot mend.
    void run();

    // Tells `notifier` (systemd's watchdog) each time this line comes round
    // its loop, as its polling thread number `thread`, and when it ends.
    void watch_with(tool::ServiceNotifier* notifier, std::size_t thread) {
        notifier_ = notifier;
        thread_ = thread;
    }

    // Called at a round's end, with the outputs' lock held, when SIGHUP
    // asked for it (tool::reopen_requested): whichever line ends a round
    // first takes it.
    void on_hang_up(std::function<void()> hook) { on_hang_up_ = std::move(hook); }

    // The line met a fault retrying cannot mend; its cabinets were given up.
    bool lost() const { return lost_; }
    const std::string& name() const { return name_; }

private:
    PolledCabinet* next_due();
    bool answering_cabinets_overload() const;
    void poll(PolledCabinet& cabinet);
    void problem(const std::string& text);

    std::string name_;
    ModbusLink& link_;
    std::vector<PolledCabinet*> cabinets_;
    PollRules rules_;
    std::mutex& outputs_;
    ConsoleReport& console_;
    std::size_t last_ = 0;  // the index polled last, for turns among cabinets due alike
    bool behind_told_ = false;
    bool lost_ = false;
    tool::ServiceNotifier* notifier_ = nullptr;
    std::size_t thread_ = 0;
    std::function<void()> on_hang_up_;
};

}  // namespace vh
