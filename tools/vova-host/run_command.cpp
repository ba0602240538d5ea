#include "run_command.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <ostream>

#include <json/value.h>

#include "alarm_log.h"
#include "alarm_state.h"
#include "device_calls.h"
#include "history_store.h"
#include "host/qrx_controller.h"
#include "json_file.h"
#include "live_server.h"
#include "live_state.h"
#include "modbus_link.h"
#include "modbus_server.h"
#include "mqtt_uplink.h"
#include "plugin_path.h"
#include "record_files.h"
#include "round_listener.h"
#include "round_runner.h"
#include "scenario.h"
#include "settings_check.h"
#include "simulated_cabinet.h"
#include "stop_signal.h"
#include "host_standin/plugin_library.h"

namespace vh {

namespace {

using Clock = std::chrono::steady_clock;
using tool::InputError;

Json::Value load_settings(const std::string& path) {
    if (path.empty()) return Json::Value(Json::objectValue);
    Json::Value settings = tool::read_json_file(path);
    check_settings(settings, path);
    return settings;
}

// The simulated cabinet of --simulate, served over a pseudo-terminal.
struct Simulation {
    sim::SimulatedCabinet cabinet;
    std::unique_ptr<sim::ModbusServer> server;

    Simulation(const sim::Scenario& scenario, int unit)
        : cabinet(scenario), server(sim::serve_pty(cabinet, unit)) {
        server->start();
    }
};

// Everything one run writes, and what it tells the user about each round.
// A write that fails is told each time and counted; nothing partial stays.
class RoundOutputs {
public:
    RoundOutputs(DeviceCalls& calls, AlarmState& alarms, ConsoleReport& report, RecordFiles* files,
                 AlarmLog* alarm_log)
        : calls_(calls), alarms_(alarms), report_(report), files_(files), alarm_log_(alarm_log) {}

    void add_listener(RoundListener& listener) { listeners_.push_back(&listener); }

    struct Outcome {
        bool completed = false;       // the device published the round
        bool writes_failed = false;   // some output of it was not written
    };

    // Reports what the device did in the round. `restored_at`: the round is
    // a record restored from history, stored at that time, and no new
    // reading: it is shown, not published to the record files. A failure
    // that the run ends on is told by the caller, not here.
    Outcome finish(RoundFacts facts, const std::string& failure, const LinkCounters& link,
                   const std::string* restored_at = nullptr, bool tell_failure = true) {
        facts.active_alarms = alarms_.active();
        facts.signals = calls_.signals();
        const auto publications = calls_.take_publications();
        const bool completed = failure.empty() && !publications.empty();
        const std::string why = completed        ? std::string()
                                : failure.empty() ? "the device ended the round without publishing"
                                                  : failure;
        const WriteFailures before = writes_;
        if (completed) {
            for (const Publication& publication : publications) {
                if (restored_at != nullptr) {
                    report_.restored(facts, publication, *restored_at);
                    continue;
                }
                report_.published(facts, publication);
                if (files_ != nullptr && !files_->write(publication.image)) {
                    ++writes_.records;
                    report_.problem("vova-host: round " + std::to_string(facts.round) + ": " +
                                    files_->last_error());
                }
            }
        } else if (tell_failure) {
            report_.round_failed(facts.round, why);
        }
        const auto changes = calls_.take_alarm_changes();
        for (const AlarmChange& change : changes) report_.alarm_changed(facts.round, change);
        const RoundEnd end{facts, completed, why, publications, changes, link};
        for (RoundListener* listener : listeners_) listener->round_ended(end);
        for (const std::string& problem : calls_.take_history_failures()) {
            ++writes_.history;
            report_.problem("vova-host: round " + std::to_string(facts.round) + ": " + problem);
        }
        if (alarm_log_ != nullptr && !alarm_log_->flush()) {
            ++writes_.alarm_log;
            report_.problem("vova-host: round " + std::to_string(facts.round) + ": " +
                            alarm_log_->last_error());
        }
        report_.flush();
        if (!report_.output_good() && writes_.output == 0) {
            ++writes_.output;
            report_.problem("vova-host: cannot write standard output");
        }
        return Outcome{completed, writes_.total() != before.total()};
    }

    const WriteFailures& write_failures() const { return writes_; }

private:
    DeviceCalls& calls_;
    AlarmState& alarms_;
    ConsoleReport& report_;
    RecordFiles* files_;
    AlarmLog* alarm_log_;
    std::vector<RoundListener*> listeners_;
    WriteFailures writes_;
};

// The cabinet as the history knows it: where it is reached, and its unit.
Cabinet cabinet_of(const RunOptions& options, int unit) {
    if (options.simulate) return Cabinet{"simulated", unit};
    if (options.tcp) return Cabinet{options.tcp->host + ":" + std::to_string(options.tcp->port), unit};
    return Cabinet{options.serial->device, unit};
}

std::unique_ptr<ModbusLink> open_link(const RunOptions& options, const LinkSettings& settings,
                                      Simulation* simulation) {
    if (options.tcp) return std::make_unique<ModbusLink>(*options.tcp, settings);
    SerialEndpoint line = *options.serial;
    if (simulation != nullptr) line.device = simulation->server->endpoint();
    return std::make_unique<ModbusLink>(line, settings);
}

// The cabinet's name upstream when --name gives none: "simulated-1",
// "ttyUSB0-1", "10.0.0.5-502-1" (endpoint and unit).
std::string default_cabinet_name(const RunOptions& options, int unit) {
    std::string where;
    if (options.simulate)
        where = "simulated";
    else if (options.tcp)
        where = options.tcp->host + "-" + std::to_string(options.tcp->port);
    else
        where = options.serial->device.substr(options.serial->device.rfind('/') + 1);
    return topic_level(where + "-" + std::to_string(unit));
}

// The upstream figures on the live page, as they stood at the end of the
// latest round: taken on the polling thread, read on the page's server
// thread, and kept alive by whichever of the two ends last.
class UpstreamOnPage : public RoundListener {
public:
    explicit UpstreamOnPage(const MqttUplink& uplink) : uplink_(uplink) {}

    void round_ended(const RoundEnd&) override {
        const UpstreamFigures figures = uplink_.figures();
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->figures = figures;
    }

    CounterSource source() const {
        const std::shared_ptr<Shared> shared = shared_;
        return [shared] {
            std::lock_guard<std::mutex> lock(shared->mutex);
            const UpstreamFigures& f = shared->figures;
            return std::vector<ExtraCounter>{
                {"mqtt_messages_sent", "MQTT messages the broker acknowledged", double(f.sent), true},
                {"mqtt_messages_queued", "MQTT messages waiting in the queue", double(f.queued), false},
                {"mqtt_messages_dropped", "MQTT messages dropped from a full queue", double(f.dropped),
                 true}};
        };
    }

private:
    struct Shared {
        std::mutex mutex;
        UpstreamFigures figures;
    };
    const MqttUplink& uplink_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

std::unique_ptr<MqttUplink> open_uplink(const RunOptions& options, int unit,
                                        ConsoleReport& report) {
    if (!options.mqtt.enabled()) return nullptr;
    MqttOptions mqtt = options.mqtt;
    const std::string cabinet =
        options.name.empty() ? default_cabinet_name(options, unit) : options.name;
    if (mqtt.queue.empty())
        mqtt.queue = options.history.empty() ? "vova-mqtt-queue-" + topic_level(cabinet) + ".sqlite"
                                             : options.history + ".mqtt-queue";
    auto uplink = std::make_unique<MqttUplink>(mqtt, cabinet, report);
    report.note("vova-host: MQTT to " + mqtt.url + " as " + topic_level(cabinet) + ", queue " +
                mqtt.queue);
    return uplink;
}

}  // namespace

int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes) {
    ConsoleReport report(out, notes, options.format);
    report.set_quiet(options.quiet);
    const Json::Value settings = load_settings(options.settings);
    std::string plugin_path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    // A bare file name is a file here, not a name for the loader to search.
    if (plugin_path.find('/') == std::string::npos) plugin_path = "./" + plugin_path;

    std::optional<host::PluginLibrary> library;
    try {
        library.emplace(plugin_path);
    } catch (const host::PluginError& e) {
        throw InputError("--plugin " + plugin_path + ": " + e.what());
    }

    // Each output is locked before anything is written to it.
    std::optional<RecordFiles> files;
    std::optional<AlarmLog> alarm_log;
    if (!options.records.empty()) files.emplace(options.records);
    if (!options.alarm_log.empty()) alarm_log.emplace(options.alarm_log);

    // The live page: its state follows the rounds; its server has a thread
    // of its own and lives until the run ends.
    std::optional<LiveState> live;
    std::optional<LiveServer> live_server;
    if (options.http) {
        live.emplace();
        try {
            live_server.emplace(*live, options.http->address, options.http->port);
        } catch (const std::runtime_error& e) {
            throw InputError(std::string("--http ") + e.what());
        }
    }

    host::DevicePtr device;
    try {
        device = library->make_device();
    } catch (const host::PluginError& e) {
        throw InputError("--plugin " + plugin_path + ": " + e.what());
    }
    const auto controller = std::make_shared<QRXController>();
    bool accepted = false;
    try {
        accepted = device->Init(controller, options.data_id, settings);
    } catch (const std::exception& e) {
        throw InputError("the device failed on its settings: " + std::string(e.what()));
    }
    if (!accepted) throw InputError("the device refused its settings");

    LinkSettings link_settings = options.link;
    link_settings.unit = options.unit.value_or(host::slave_id(*device));
    if (options.trace) link_settings.trace = &notes;

    std::optional<HistoryStore> history;
    try {
        if (!options.history.empty())
            history.emplace(options.history, cabinet_of(options, link_settings.unit),
                            options.history_keep);
    } catch (const HistoryError& e) {
        throw InputError(e.what());
    }

    AlarmState alarms;
    DeviceCalls calls(alarms, alarm_log ? &*alarm_log : nullptr, history ? &*history : nullptr);
    RoundOutputs outputs(calls, alarms, report, files ? &*files : nullptr,
                         alarm_log ? &*alarm_log : nullptr);
    host::set_observer(*device, &calls);
    const std::unique_ptr<MqttUplink> uplink = open_uplink(options, link_settings.unit, report);
    if (uplink) outputs.add_listener(*uplink);
    std::optional<UpstreamOnPage> upstream_on_page;
    if (uplink && live) {
        upstream_on_page.emplace(*uplink);
        outputs.add_listener(*upstream_on_page);
        live->add_counter_source(upstream_on_page->source());
    }

    std::optional<Simulation> simulation;
    if (options.simulate) {
        const sim::Scenario scenario =
            options.scenario.empty() ? sim::Scenario() : sim::load_scenario(options.scenario);
        try {
            simulation.emplace(scenario, link_settings.unit);
        } catch (const sim::ServerError& e) {
            throw InputError(std::string("--simulate: ") + e.what());
        }
        report.note("vova-host: simulated cabinet on " + simulation->server->endpoint());
    }
    std::unique_ptr<ModbusLink> link;
    try {
        link = open_link(options, link_settings, simulation ? &*simulation : nullptr);
    } catch (const std::invalid_argument& e) {
        throw InputError(e.what());
    }
    report.note("vova-host: device " + device->DeviceType() + ", data id " +
                std::to_string(device->DataId()) + ", unit " + std::to_string(link_settings.unit) +
                " over " + link->description());

    if (live) {
        outputs.add_listener(*live);
        report.note("vova-host: live page on " + live_server->url());
    }

    RoundTimes times;
    if (history) {
        std::optional<StoredRecord> stored;
        try {
            stored = history->newest(device->DataId());
        } catch (const HistoryError& e) {
            throw InputError(e.what());
        }
        if (stored) {
            calls.begin_round(0);
            if (device->LoadFromCache(reinterpret_cast<const unsigned char*>(stored->image.data()),
                                      static_cast<int>(stored->image.size())) == 1)
                outputs.finish(RoundFacts{}, "", link->counters(), &stored->saved_at);
            else
                report.problem("vova-host: the device refused the stored record of " +
                               std::to_string(stored->image.size()) + " bytes");
        }
    }

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.interval_s));
    auto next_start = Clock::now();
    unsigned long attempted = 0;
    unsigned long rounds_failed = 0;
    unsigned long failed_in_a_row = 0;
    bool gave_up = false;
    for (int round = 1; !tool::stop_requested(); ++round) {
        calls.begin_round(round);
        const auto started = Clock::now();
        const RoundResult result = run_round(*device, *link);
        if (result.stopped) break;  // cut short by a stop: neither done nor failed
        ++attempted;
        RoundFacts facts;
        facts.round = round;
        facts.reads = result.reads;
        facts.took = Clock::now() - started;
        const bool hopeless = !result.failure.empty() && link->hopeless();
        const auto outcome =
            outputs.finish(facts, result.failure, link->counters(), nullptr, !hopeless);
        if (outcome.completed) {
            times.add(facts.took);
        } else {
            ++rounds_failed;
        }
        failed_in_a_row = outcome.completed && !outcome.writes_failed ? 0 : failed_in_a_row + 1;
        if (hopeless) {
            report.problem("vova-host: " + link->last_error() + "; retrying cannot mend this");
            gave_up = true;
            break;
        }
        if (options.max_failures != 0 && failed_in_a_row >= options.max_failures) {
            report.problem("vova-host: " + std::to_string(failed_in_a_row) +
                           " rounds in a row failed; giving up (--max-failures " +
                           std::to_string(options.max_failures) + ")");
            gave_up = true;
            break;
        }
        if (options.rounds != 0 && attempted >= options.rounds) break;
        const auto now = Clock::now();
        if (interval.count() <= 0) {
            next_start = now;
        } else {
            while (next_start <= now) next_start += interval;
        }
        tool::sleep_unless_stopped(next_start - now);
    }

    std::optional<UpstreamFigures> upstream;
    if (uplink) {
        uplink->finish();
        upstream = uplink->figures();
    }
    RunStatistics statistics;
    statistics.upstream = upstream ? &*upstream : nullptr;
    statistics.link = link->counters();
    statistics.times = &times;
    statistics.rounds_failed = rounds_failed;
    statistics.writes = outputs.write_failures();
    report.statistics(statistics);
    if (!report.output_good() && statistics.writes.output == 0) {
        report.problem("vova-host: cannot write standard output");
        statistics.writes.output = 1;
    }
    if (tool::stop_requested()) return kExitStopped + tool::stop_signal_number();
    if (gave_up || rounds_failed > 0 || statistics.writes.total() > 0) return kExitFailed;
    return kExitDone;
}

}  // namespace vh
