#include "run_command.h"

#include <chrono>
#include <memory>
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
#include "plugin_path.h"
#include "record_files.h"
#include "round_listener.h"
#include "round_runner.h"
#include "scenario.h"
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
    if (!settings.isObject()) throw InputError(path + ": the settings are a JSON object");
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
class RoundOutputs {
public:
    RoundOutputs(DeviceCalls& calls, AlarmState& alarms, ConsoleReport& report, RecordFiles* files,
                 AlarmLog* alarm_log)
        : calls_(calls), alarms_(alarms), report_(report), files_(files), alarm_log_(alarm_log) {}

    void add_listener(RoundListener& listener) { listeners_.push_back(&listener); }

    // Reports what the device did in the round; true when it published.
    bool finish(RoundFacts facts, const std::string& failure, const LinkCounters& link) {
        facts.active_alarms = alarms_.active();
        facts.signals = calls_.signals();
        const auto publications = calls_.take_publications();
        const bool completed = failure.empty() && !publications.empty();
        const std::string why = completed        ? std::string()
                                : failure.empty() ? "the device ended the round without publishing"
                                                  : failure;
        if (completed) {
            for (const Publication& publication : publications) {
                report_.published(facts, publication);
                if (files_ != nullptr) files_->write(publication.image);
            }
        } else {
            report_.round_failed(facts.round, why);
        }
        const auto changes = calls_.take_alarm_changes();
        for (const AlarmChange& change : changes) report_.alarm_changed(facts.round, change);
        const RoundEnd end{facts, completed, why, publications, changes, link};
        for (RoundListener* listener : listeners_) listener->round_ended(end);
        for (const std::string& problem : calls_.take_problems())
            report_.note("vova-host: " + problem);
        if (alarm_log_ != nullptr && !alarm_log_->flush())
            report_.note("vova-host: cannot write " + alarm_log_->path());
        report_.flush();
        return completed;
    }

private:
    DeviceCalls& calls_;
    AlarmState& alarms_;
    ConsoleReport& report_;
    RecordFiles* files_;
    AlarmLog* alarm_log_;
    std::vector<RoundListener*> listeners_;
};

std::unique_ptr<ModbusLink> open_link(const RunOptions& options, const LinkSettings& settings,
                                      Simulation* simulation) {
    if (options.tcp) return std::make_unique<ModbusLink>(*options.tcp, settings);
    SerialEndpoint line = *options.serial;
    if (simulation != nullptr) line.device = simulation->server->endpoint();
    return std::make_unique<ModbusLink>(line, settings);
}

}  // namespace

int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes) {
    ConsoleReport report(out, notes, options.format);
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

    std::optional<RecordFiles> files;
    std::optional<AlarmLog> alarm_log;
    std::optional<HistoryStore> history;
    if (!options.records.empty()) files.emplace(options.records);
    if (!options.alarm_log.empty()) alarm_log.emplace(options.alarm_log);
    try {
        if (!options.history.empty()) history.emplace(options.history);
    } catch (const HistoryError& e) {
        throw InputError(e.what());
    }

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

    AlarmState alarms;
    DeviceCalls calls(alarms, alarm_log ? &*alarm_log : nullptr, history ? &*history : nullptr);
    RoundOutputs outputs(calls, alarms, report, files ? &*files : nullptr,
                         alarm_log ? &*alarm_log : nullptr);

    host::DevicePtr device;
    try {
        device = library->make_device();
    } catch (const host::PluginError& e) {
        throw InputError("--plugin " + plugin_path + ": " + e.what());
    }
    device->set_observer(&calls);
    const auto controller = std::make_shared<QRXController>();
    bool accepted = false;
    try {
        accepted = device->Init(controller, options.data_id, settings);
    } catch (const std::exception& e) {
        throw InputError("the device failed on its settings: " + std::string(e.what()));
    }
    if (!accepted) throw InputError("the device refused its settings");

    LinkSettings link_settings = options.link;
    link_settings.unit = options.unit.value_or(device->slave_id());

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
        if (const auto image = history->newest(device->DataId())) {
            calls.begin_round(0);
            if (device->LoadFromCache(reinterpret_cast<const unsigned char*>(image->data()),
                                      static_cast<int>(image->size())) == 1)
                outputs.finish(RoundFacts{}, "", link->counters());
            else
                report.note("vova-host: the device refused the stored record of " +
                            std::to_string(image->size()) + " bytes");
        }
    }

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.interval_s));
    auto next_start = Clock::now();
    unsigned completed = 0;
    for (int round = 1; !tool::stop_requested(); ++round) {
        calls.begin_round(round);
        const auto started = Clock::now();
        const RoundResult result = run_round(*device, *link);
        if (result.stopped) break;
        RoundFacts facts;
        facts.round = round;
        facts.reads = result.reads;
        facts.took = Clock::now() - started;
        if (outputs.finish(facts, result.failure, link->counters())) {
            times.add(facts.took);
            ++completed;
        }
        if (options.rounds != 0 && completed >= options.rounds) break;
        const auto now = Clock::now();
        if (interval.count() <= 0) {
            next_start = now;
        } else {
            while (next_start <= now) next_start += interval;
        }
        tool::sleep_unless_stopped(next_start - now);
    }

    report.statistics(link->counters(), times);
    return 0;
}

}  // namespace vh
