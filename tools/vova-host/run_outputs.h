#pragma once
// Every output of a site, opened in one place (open_outputs) and attached to
// each cabinet's fan-out in one place (Outputs::attach): the console, each
// cabinet's record files, the history (written on a thread of its own), the
// alarm log, the MQTT uplink and the live page. What each is asked for is
// the site's OutputSettings (site/output_settings.h), filled by the command
// line or the site file.
//
// A new output is one class implementing RoundOutput (round/round_output.h),
// one field in OutputSettings, its option (options.cpp) and site-file key
// (site/site_file.cpp), its member in Outputs, where open_outputs opens it,
// and one line in Outputs::attach.

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live/live_server.h"
#include "live/live_site.h"
#include "live/live_state.h"
#include "mqtt/mqtt_uplink.h"
#include "outputs/alarm_log.h"
#include "outputs/console_report.h"
#include "outputs/history_store.h"
#include "outputs/history_writer.h"
#include "outputs/record_files.h"
#include "output_paths.h"
#include "round/output_fanout.h"
#include "server/modbus_service.h"
#include "site/site_file.h"

namespace vh {

class PassingFaultWait;

// A cabinet as its outputs know it: who it is, and how often it is polled.
struct AttachedCabinet {
    const CabinetId* id = nullptr;
    double interval_s = 1.0;
    int server_unit = 1;  // the unit other masters read it at through the Modbus server
};

class Outputs {
public:
    // The console is always there; every other output is opened by
    // open_outputs.
    Outputs(std::ostream& out, std::ostream& notes, Format format, bool quiet);

    // Held by whoever writes to the outputs (each line's poller, the
    // history's thread); it outlives them.
    std::mutex lock;
    ConsoleReport console;
    std::map<std::string, RecordFiles> records;  // each cabinet's, by its name
    std::optional<AlarmLog> alarm_log;
    std::optional<HistoryStore> history;
    std::optional<HistoryWriter> history_writer;  // the rounds' way to the history
    std::unique_ptr<MqttUplink> uplink;
    // The live page: each cabinet's state follows its rounds; the server
    // has a thread of its own and lives until the run ends.
    std::optional<LiveSite> live_site;
    std::optional<LiveServer> live_server;
    std::optional<ModbusService> modbus;  // other masters' reads, from each cabinet's rounds

    // The cabinet's outputs added to its fan-out, in the order they are told
    // of its rounds' ends: the console first, so that a round is shown before
    // what failed of it.
    void attach(OutputFanout& fanout, const AttachedCabinet& cabinet);
    // After every cabinet is attached: what the site shows once (the MQTT
    // figures on the live page), and where the page and the Modbus server
    // are, told.
    void attached_all();

    // After SIGHUP: the alarm log opened again by its name, after a rotation
    // from outside renamed it. A log that cannot be opened again is told,
    // and the run goes on writing the file it had.
    void reopen_logs();

    // After the last round: what the history's thread still holds stored
    // (what cannot be is each cabinet's failed write), and what the uplink
    // holds sent while the broker takes it; the Modbus server's figures told.
    void finish();

    // What went to the broker so far; none without MQTT.
    std::optional<UpstreamFigures> upstream() const;

private:
    struct Attached {
        const CabinetId* id;
        OutputFanout* fanout;
    };
    std::vector<Attached> attached_;
};

// Opens every output the site asks for, once, each locked or started before
// anything is written to it: the record files of `cabinets`, the alarm log,
// the history, the MQTT uplink, the live page and the Modbus server. A history database
// another program holds is waited out with `wait` (when given); `found` is
// what the start's checks found for the outputs to mend (check_site_start).
// Throws tool::InputError when an output cannot be used.
void open_outputs(const Site& site, const std::vector<const CabinetId*>& cabinets,
                  const OutputFindings& found, PassingFaultWait* wait, Outputs& outputs);

}  // namespace vh
