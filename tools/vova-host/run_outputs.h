#pragma once
// The outputs a run shares among its cabinets, built from its options: the
// console, the alarm log, the history, the MQTT uplink and the live page.
// Record files are each cabinet's own (site_command.cpp).

#include <memory>
#include <optional>

#include "live/live_server.h"
#include "live/live_site.h"
#include "live/live_state.h"
#include "mqtt/mqtt_uplink.h"
#include "options.h"
#include "outputs/alarm_log.h"
#include "outputs/console_report.h"
#include "outputs/history_store.h"
#include "outputs/history_writer.h"

namespace vh {

// Every output the options ask for. Each is locked or started before
// anything is written to it; the console is always there.
struct Outputs {
    ConsoleReport console;
    std::optional<AlarmLog> alarm_log;
    std::optional<HistoryStore> history;
    std::optional<HistoryWriter> history_writer;  // the rounds' way to the history
    std::unique_ptr<MqttUplink> uplink;
    // The live page: each cabinet's state follows its rounds (the site adds
    // its cabinets); the server has a thread of its own and lives until the
    // run ends.
    std::optional<LiveSite> live_site;
    std::optional<LiveServer> live_server;

    Outputs(const RunOptions& options, std::ostream& out, std::ostream& notes)
        : console(out, notes, options.format) {
        console.set_quiet(options.quiet);
    }
};

// What needs no device: the alarm log and the live page. Throws
// tool::InputError when one cannot be used.
void open_local_outputs(const RunOptions& options, Outputs& outputs);

class PassingFaultWait;

// Opens the history database at `path` into `history`; a database another
// program holds is waited out with `wait` (when given). Throws
// tool::InputError for any other fault.
void open_history(std::optional<HistoryStore>& history, const std::string& path, Cabinet cabinet,
                  unsigned long keep, PassingFaultWait* wait);

// After SIGHUP: the alarm log opened again by its name, after a rotation
// from outside renamed it. A log that cannot be opened again is told, and
// the run goes on writing the file it had.
void reopen_logs(Outputs& outputs);

}  // namespace vh
