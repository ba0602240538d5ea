#include "run_outputs.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "start_faults.h"

namespace vh {

namespace {

using tool::InputError;

void open_alarm_log(const Site& site, Outputs& outputs) {
    AlarmLogSettings log = site.outputs.alarm_log;
    // A site's one alarm log rotates at its size for each cabinet: the
    // cabinets together keep as much of it as each would alone, and the
    // busiest do not push the others' alarms out sooner.
    log.max_size *= site.cabinets.size();
    outputs.alarm_log.emplace(log);
    if (outputs.alarm_log->cut_at_opening() > 0)
        outputs.console.problem("vova-host: --alarm-log " + log.path + ": the last " +
                                std::to_string(outputs.alarm_log->cut_at_opening()) +
                                " bytes, a line left partial by a crash, taken out");
}

void open_live_page(const HttpEndpoint& http, Outputs& outputs) {
    outputs.live_site.emplace();
    const WebConfig web = http.config.empty() ? WebConfig{} : load_web_config(http.config);
    try {
        outputs.live_server.emplace(*outputs.live_site, http.address, http.port, http.hosts, web);
    } catch (const InputError&) {
        throw;  // names the web configuration itself
    } catch (const std::runtime_error& e) {
        throw InputError(std::string("--http ") + e.what());
    }
    // Served all the same: the page is the run's least part, and a machine
    // whose clock is not set yet would otherwise stop polling.
    const std::string dates = certificate_dates_problem(web, std::time(nullptr));
    if (!dates.empty()) outputs.console.problem("vova-host: " + dates);
}

// A database another program holds is waited out with `wait` (when given).
void open_history(const HistorySettings& settings, PassingFaultWait* wait, Outputs& outputs) {
    for (;;) {
        try {
            outputs.history.emplace(settings.path, settings.keep);
            return;
        } catch (const HistoryError& e) {
            if (!e.busy || wait == nullptr) throw InputError(e.what());
            wait->wait(e.what());
        }
    }
}

// Each cabinet's folder in the site's records folder; the command line's
// one cabinet's files directly in it.
void open_record_files(const Site& site, const std::vector<const CabinetId*>& cabinets,
                       Outputs& outputs) {
    const RecordSettings& records = site.outputs.records;
    if (!site.one_cabinet) {
        // The folder above it is there (check_site_start).
        std::error_code error;
        std::filesystem::create_directory(records.folder, error);
        if (error) throw InputError(site.file + ": --records " + records.folder + ": " + error.message());
    }
    for (const CabinetId* id : cabinets)
        outputs.records.try_emplace(id->name, site.one_cabinet
                                                  ? std::filesystem::path(records.folder)
                                                  : std::filesystem::path(records.folder) / id->name,
                                    records.keep);
}

// One connection, named by the site; each cabinet's messages go under its
// own topics. The command line's one cabinet is the connection's name
// itself.
void open_uplink(const Site& site, const std::string& first_cabinet, Outputs& outputs) {
    const std::string name = site.one_cabinet ? first_cabinet : site.name;
    MqttOptions mqtt = site.outputs.mqtt;
    mqtt.queue = queue_beside(site.outputs);
    if (mqtt.queue.empty()) mqtt.queue = "vova-mqtt-queue-" + topic_level(name) + ".sqlite";
    ConsoleReport& console = outputs.console;
    outputs.uplink = std::make_unique<MqttUplink>(
        mqtt, name, [&console](const std::string& text) { console.note(text); });
    console.note("vova-host: MQTT to " + mqtt.url + " as " + topic_level(name) + ", queue " +
                 mqtt.queue);
}

}  // namespace

Outputs::Outputs(std::ostream& out, std::ostream& notes, Format format, bool quiet)
    : console(out, notes, format) {
    console.set_quiet(quiet);
}

void open_outputs(const Site& site, const std::vector<const CabinetId*>& cabinets,
                  const OutputFindings& found, PassingFaultWait* wait, Outputs& outputs) {
    const OutputSettings& settings = site.outputs;
    if (!settings.alarm_log.path.empty()) open_alarm_log(site, outputs);
    if (settings.http) open_live_page(*settings.http, outputs);
    if (!settings.modbus_server.empty())
        outputs.modbus.emplace(settings.modbus_server,
                               site.one_cabinet ? "--modbus-server" : site.file + ": modbus-server");
    if (!settings.history.path.empty()) open_history(settings.history, wait, outputs);
    // Opening it for writing has rolled back what a crash left unfinished:
    // the rows are those of the last finished write.
    if (!found.history_unfinished.empty())
        outputs.console.problem("vova-host: " + found.history_unfinished + ": rolled back");
    if (!settings.records.folder.empty()) open_record_files(site, cabinets, outputs);
    if (settings.mqtt.enabled()) open_uplink(site, cabinets.front()->name, outputs);
    // The history is written on a thread of its own, which tells of a
    // database held by another program as the polling threads tell of
    // their rounds: under the outputs' lock.
    if (outputs.history)
        outputs.history_writer.emplace(*outputs.history, [&outputs](const std::string& text) {
            const std::lock_guard<std::mutex> held(outputs.lock);
            outputs.console.problem(text);
        });
}

void Outputs::attach(OutputFanout& fanout, const AttachedCabinet& cabinet) {
    const CabinetId& id = *cabinet.id;
    const auto files = records.find(id.name);
    fanout.add(&console);
    fanout.add(files != records.end() ? &files->second : nullptr);
    fanout.add(history_writer);
    fanout.add(alarm_log);
    fanout.add(uplink.get());
    if (live_site) {
        LiveState& live = live_site->add(
            id.name, std::chrono::milliseconds(std::llround(cabinet.interval_s * 1000.0)));
        live.show_losses([&fanout, &id, link = uplink.get()](OutputLosses& losses) {
            losses.writes = fanout.write_failures();  // into the tally's room
            losses.mqtt_dropped = link != nullptr ? link->dropped_of(id.name) : 0;
        });
        fanout.add(live);
    }
    if (modbus) fanout.add(modbus->serve(cabinet.server_unit, cabinet.interval_s));
    attached_.push_back({&id, &fanout});
}

void Outputs::attached_all() {
    if (live_site && uplink) live_site->show_upstream([&link = *uplink] { return link.figures(); });
    if (live_server) {
        console.note("vova-host: live page on " + live_server->url());
        if (live_server->every_address())
            console.note("vova-host: the live page listens on every address of this machine: "
                         "whoever reaches it can read it (--http 127.0.0.1:PORT keeps it local)");
    }
    if (modbus) console.note(modbus->opening_note());
}

void Outputs::reopen_logs() {
    if (!alarm_log) return;
    if (alarm_log->reopen())
        console.note("vova-host: SIGHUP: alarm log " + alarm_log->path() + " opened again");
    else
        console.problem("vova-host: SIGHUP: " + alarm_log->last_error() +
                        "; the log goes on in the file it had");
}

void Outputs::finish() {
    if (history_writer) {
        // What still waits is stored; what cannot be is each cabinet's loss.
        auto losses = history_writer->finish();
        for (const Attached& a : attached_) a.fanout->late_failures(losses[a.id], *a.id);
    }
    if (uplink) uplink->finish();
    if (modbus) console.note(modbus->figures_note());
}

std::optional<UpstreamFigures> Outputs::upstream() const {
    if (!uplink) return std::nullopt;
    return uplink->figures();
}

}  // namespace vh
