#pragma once
// The outputs of a run, built from its options, and the one list of them
// that each round's end reaches (Outputs::add_to).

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
#include "outputs/record_files.h"
#include "round/output_fanout.h"

class SPModbus;

namespace vh {

class ModbusLink;

// Every output the options ask for. Each is locked or started before
// anything is written to it; the console is always there.
struct Outputs {
    ConsoleReport console;
    std::optional<RecordFiles> files;
    std::optional<AlarmLog> alarm_log;
    std::optional<HistoryStore> history;
    std::unique_ptr<MqttUplink> uplink;
    // The live page: each cabinet's state follows its rounds; the server has
    // a thread of its own and lives until the run ends. `live` is a run's
    // one cabinet (a site adds its cabinets to live_site itself).
    std::optional<LiveSite> live_site;
    LiveState* live = nullptr;
    std::optional<LiveServer> live_server;

    Outputs(const RunOptions& options, std::ostream& out, std::ostream& notes)
        : console(out, notes, options.format) {
        console.set_quiet(options.quiet);
    }

    // The outputs a round's end reaches, in this order. Adding an output is
    // one class implementing RoundOutput and one line here.
    void add_to(OutputFanout& fanout) {
        fanout.add(console);
        if (files) fanout.add(*files);
        if (history) fanout.add(*history);
        if (alarm_log) fanout.add(*alarm_log);
        if (uplink) fanout.add(*uplink);
        if (live) fanout.add(*live);
    }
};

// What needs no device: the record files, the alarm log and the live page.
// Throws tool::InputError when one cannot be used.
void open_local_outputs(const RunOptions& options, Outputs& outputs);

// After SIGHUP: the alarm log opened again by its name, after a rotation
// from outside renamed it. A log that cannot be opened again is told, and
// the run goes on writing the file it had.
void reopen_logs(Outputs& outputs);

// What is kept per cabinet, named by the device's unit: the history and the
// MQTT uplink (whose figures the live page shows too). Throws
// tool::InputError.
void open_cabinet_outputs(const RunOptions& options, int unit, Outputs& outputs);

// The newest record the history holds for the device, handed to it as its
// cache at start-up and shown as round 0. Throws tool::InputError when the
// history cannot be read.
void restore_newest(SPModbus& device, HistoryStore& history, DeviceCalls& calls,
                    const ModbusLink& link, OutputFanout& fanout, ConsoleReport& console);

}  // namespace vh
