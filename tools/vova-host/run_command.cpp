#include "run_command.h"

#include <chrono>
#include <memory>
#include <optional>

#include "cabinet_line.h"
#include "line/round_runner.h"
#include "open_device.h"
#include "run_outputs.h"
#include "settings_check.h"
#include "stop_signal.h"

namespace vh {

namespace {

using Clock = std::chrono::steady_clock;

// How the rounds went, and the rules that end a run before its count.
struct RoundTally {
    unsigned long attempted = 0;
    unsigned long failed = 0;
    unsigned long failed_in_a_row = 0;  // rounds failed or not wholly written
    bool gave_up = false;

    void add(const OutputFanout::Outcome& outcome) {
        ++attempted;
        if (!outcome.completed) ++failed;
        failed_in_a_row = outcome.completed && !outcome.writes_failed ? 0 : failed_in_a_row + 1;
    }
};

// Sleeps until the next round is due: rounds start on a fixed beat, and a
// round that overran the beat skips the starts it missed.
class Pace {
public:
    explicit Pace(double interval_s)
        : interval_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(interval_s))) {}

    void wait_for_next_round() {
        const auto now = Clock::now();
        if (interval_.count() <= 0) {
            next_start_ = now;
        } else {
            while (next_start_ <= now) next_start_ += interval_;
        }
        tool::sleep_unless_stopped(next_start_ - now);
    }

private:
    Clock::duration interval_;
    Clock::time_point next_start_ = Clock::now();
};

}  // namespace

int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes) {
    Outputs outputs(options, out, notes);
    ConsoleReport& console = outputs.console;
    const Json::Value settings = load_settings(options.settings);
    open_local_outputs(options, outputs);

    const OpenDevice opened = open_device(options, settings);
    SPModbus& device = *opened.device;
    LinkSettings link_settings = options.link;
    link_settings.unit = options.unit.value_or(host::slave_id(device));
    if (options.trace) link_settings.trace = &notes;

    DeviceCalls calls;
    host::set_observer(device, &calls);
    open_cabinet_outputs(options, link_settings.unit, outputs);
    OutputFanout fanout([&console](const std::string& text) { console.problem(text); });
    outputs.add_to(fanout);

    const CabinetLine line = open_cabinet_line(options, link_settings, console);
    ModbusLink& link = *line.link;
    console.note("vova-host: device " + device.DeviceType() + ", data id " +
                 std::to_string(device.DataId()) + ", unit " + std::to_string(link_settings.unit) +
                 " over " + link.description());
    if (outputs.live_server) {
        console.note("vova-host: live page on " + outputs.live_server->url());
        if (outputs.live_server->every_address())
            console.note("vova-host: the live page listens on every address of this machine: "
                         "whoever reaches it can read it (--http 127.0.0.1:PORT keeps it local)");
    }

    if (outputs.history) restore_newest(device, *outputs.history, calls, link, fanout, console);

    RoundTimes times;
    RoundTally tally;
    Pace pace(options.interval_s);
    std::optional<UpstreamFigures> upstream;
    RunStatistics statistics;
    const auto count_up = [&] {
        if (outputs.uplink) upstream = outputs.uplink->figures();
        statistics.upstream = upstream ? &*upstream : nullptr;
        statistics.link = link.counters();
        statistics.times = &times;
        statistics.rounds_failed = tally.failed;
        statistics.writes = fanout.write_failures();
    };
    for (int round = 1; !tool::stop_requested(); ++round) {
        calls.begin_round();
        const auto started = Clock::now();
        const RoundResult result = run_round(device, link);
        if (result.stopped) break;  // cut short by a stop: neither done nor failed
        RoundFacts facts;
        facts.round = round;
        facts.reads = result.reads;
        facts.took = Clock::now() - started;
        RoundEnd end = calls.end_round(facts, result.failure, link.counters());
        end.failure_ends_run = !result.failure.empty() && link.hopeless();
        const OutputFanout::Outcome outcome = fanout.round_ended(end);
        if (outcome.completed) times.add(facts.took);
        tally.add(outcome);

        if (end.failure_ends_run) {
            console.problem("vova-host: " + link.last_error() + "; retrying cannot mend this");
            tally.gave_up = true;
            break;
        }
        if (options.max_failures != 0 && tally.failed_in_a_row >= options.max_failures) {
            console.problem("vova-host: " + std::to_string(tally.failed_in_a_row) +
                            " rounds in a row failed; giving up (--max-failures " +
                            std::to_string(options.max_failures) + ")");
            tally.gave_up = true;
            break;
        }
        if (tool::reopen_requested()) {
            reopen_logs(outputs);
            count_up();
            console.statistics(statistics);
        }
        if (options.rounds != 0 && tally.attempted >= options.rounds) break;
        pace.wait_for_next_round();
    }

    if (outputs.uplink) outputs.uplink->finish();
    count_up();
    console.statistics(statistics);
    if (!console.output_good() && statistics.writes.output == 0) {
        console.problem("vova-host: cannot write standard output");
        statistics.writes.output = 1;
    }
    if (tool::stop_requested()) return kExitStopped + tool::stop_signal_number();
    // Messages dropped from a full or damaged queue never reach the broker:
    // lost data, as a failed write is.
    const bool messages_lost = upstream && upstream->dropped > 0;
    if (tally.gave_up || tally.failed > 0 || statistics.writes.total() > 0 || messages_lost)
        return kExitFailed;
    return kExitDone;
}

}  // namespace vh
