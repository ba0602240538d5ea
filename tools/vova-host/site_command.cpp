#include "site_command.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/qrx_controller.h"
#include "host/sp_modbus.h"
#include "host_standin/device_access.h"
#include "host_standin/plugin_library.h"
#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "outputs/record_files.h"
#include "open_device.h"
#include "output_paths.h"
#include "service_notify.h"
#include "start_faults.h"
#include "run_command.h"
#include "run_outputs.h"
#include "server/modbus_service.h"
#include "settings_check.h"
#include "site/line_poller.h"
#include "stop_signal.h"
#include "simulation.h"
#include "check_command.h"
#include "scenario.h"
#include "whole_lines.h"
#include "wire_timing.h"

namespace vh {

namespace {

using tool::InputError;

std::string endpoint_of(const SiteLine& line) {
    if (line.simulated) return "simulated";
    if (line.tcp) return line.tcp->host + ":" + std::to_string(line.tcp->port);
    return line.serial->device;
}

// The name of a cabinet that has none (the command line's, without --name):
// "simulated-1", "ttyUSB0-1", "10.0.0.5-502-1", its endpoint and unit.
std::string default_name(const SiteLine& line, int unit) {
    std::string where;
    if (line.simulated)
        where = "simulated";
    else if (line.tcp)
        where = line.tcp->host + "-" + std::to_string(line.tcp->port);
    else
        where = line.serial->device.substr(line.serial->device.rfind('/') + 1);
    return topic_level(where + "-" + std::to_string(unit));
}

// What a cabinet's messages start with: its name in a site, nothing in the
// command line's run of one cabinet.
std::string named(const Site& site, const std::string& name) {
    return site.one_cabinet ? std::string() : name + ": ";
}

// A cabinet's device and what its rounds reach.
struct CabinetRun {
    const SiteCabinet* cabinet = nullptr;
    host::DevicePtr device;
    std::shared_ptr<QRXController> controller;
    DeviceCalls calls;
    std::optional<RecordFiles> files;
    std::unique_ptr<OutputFanout> fanout;
    PolledCabinet polled;
};

// Every cabinet's device, made from the one plugin and set up with its own
// settings and data id; its unit is the cabinet's, or its settings' slave.
void make_devices(const Site& site, const host::PluginLibrary& library, const std::string& plugin,
                  std::list<CabinetRun>& runs) {
    for (const SiteCabinet& cabinet : site.cabinets) {
        CabinetRun& run = runs.emplace_back();
        run.cabinet = &cabinet;
        const std::string where =
            site.one_cabinet ? std::string() : site.file + ": cabinet " + cabinet.name + ": ";
        try {
            run.device = library.make_device();
        } catch (const host::PluginError& e) {
            throw InputError((site.one_cabinet ? "--plugin " + plugin + ": " : where) + e.what());
        }
        run.controller = std::make_shared<QRXController>();
        bool accepted = false;
        try {
            const tool::LineTag tag(site.one_cabinet ? std::string() : cabinet.name + ": ");
            accepted = run.device->Init(run.controller, cabinet.data_id, cabinet.settings);
        } catch (const std::exception& e) {
            throw InputError(where + "the device failed on its settings: " + e.what());
        }
        if (!accepted)
            throw InputError(where + "the device refused its settings" +
                             (cabinet.settings_from.empty() ? "" : " (" + cabinet.settings_from + ")"));
        host::set_observer(*run.device, &run.calls);
        const SiteLine& line = site.line_of(cabinet);
        const int unit = cabinet.unit_from_settings ? host::slave_id(*run.device) : cabinet.unit;
        run.polled.id = CabinetId{cabinet.name.empty() ? default_name(line, unit) : cabinet.name,
                                  endpoint_of(line), unit};
        run.polled.named = !site.one_cabinet;
        run.polled.device = run.device.get();
        run.polled.calls = &run.calls;
        run.polled.interval_s = cabinet.interval_s;
    }
}

// The unit of a line's first cabinet: the one the link starts with.
int first_unit(const SiteLine& line, const std::list<CabinetRun>& runs) {
    for (const CabinetRun& run : runs)
        if (run.cabinet->line == line.name) return run.polled.id.unit;
    return 1;
}

// A line's link, opened (a serial line locked); `device` stands for the
// serial device when it is given (a simulation's pseudo-terminal).
std::unique_ptr<ModbusLink> open_link(const Site& site, const SiteLine& line, int unit,
                                      const std::string& device, const RunOptions& options,
                                      std::ostream& notes) {
    LinkSettings settings = line.link;
    settings.unit = unit;
    if (options.trace) settings.trace = &notes;
    try {
        std::unique_ptr<ModbusLink> link;
        if (line.tcp) {
            link = std::make_unique<ModbusLink>(*line.tcp, settings);
        } else {
            SerialEndpoint serial = *line.serial;
            if (!device.empty()) serial.device = device;
            link = std::make_unique<ModbusLink>(serial, settings);
        }
        if (!site.one_cabinet) link->name_trace(line.name);  // a site's lines trace into one stream
        return link;
    } catch (const std::invalid_argument& e) {
        throw InputError((site.one_cabinet ? "" : site.file + ": line " + line.name + ": ") +
                         e.what());
    }
}

// The simulated cabinet of a --simulate line, served at its cabinet's unit.
void start_simulation(const SiteLine& line, int unit, std::list<Simulation>& simulations,
                      ConsoleReport& console) {
    const sim::Scenario scenario =
        line.scenario.empty() ? sim::Scenario() : sim::load_scenario(line.scenario);
    try {
        simulations.emplace_back(scenario, unit);
    } catch (const sim::ServerError& e) {
        throw InputError(std::string("--simulate: ") + e.what());
    }
    console.note("vova-host: simulated cabinet on " + simulations.back().server->endpoint());
}

// Each cabinet's newest stored record, handed to its device as its cache
// and shown as round 0; its alarms are the state the cabinet's alarms
// continue from, announced by no output.
void restore_newest(const Site& site, HistoryStore& history, std::list<CabinetRun>& runs,
                    ConsoleReport& console) {
    for (CabinetRun& run : runs) {
        const CabinetId& id = run.polled.id;
        std::optional<StoredRecord> stored;
        try {
            stored = history.newest(run.device->DataId(), Cabinet{id.endpoint, id.unit});
        } catch (const HistoryError& e) {
            throw InputError(e.what());
        }
        if (!stored) continue;
        const tool::LineTag tag(run.polled.named ? id.name + ": " : std::string());  // the plugin's lines
        run.calls.begin_round(true);
        if (run.device->LoadFromCache(reinterpret_cast<const unsigned char*>(stored->image.data()),
                                      static_cast<int>(stored->image.size())) != 1) {
            console.problem("vova-host: " + named(site, id.name) +
                            "the device refused the stored record of " +
                            std::to_string(stored->image.size()) + " bytes");
            continue;
        }
        RoundEnd end = run.calls.end_round(RoundFacts{}, "", LinkCounters{});
        end.cabinet = run.polled.named ? &id : nullptr;
        end.restored_at = stored->saved_at;
        run.fanout->round_ended(end);
    }
}

void add_site_total(RunStatistics& total, const RunStatistics& one) {
    total.link.reads += one.link.reads;
    total.link.failed_reads += one.link.failed_reads;
    total.link.retries += one.link.retries;
    total.link.reconnects += one.link.reconnects;
    total.rounds_failed += one.rounds_failed;
    total.writes.records += one.writes.records;
    total.writes.history += one.writes.history;
    total.writes.alarm_log += one.writes.alarm_log;
    total.writes.output += one.writes.output;
}

// The names the site's page may be asked for in Host: the site file's
// http-host and the command line's --http-host, which needs the file's http.
std::vector<std::string> site_http_hosts(const Site& site, const RunOptions& options) {
    if (site.http.empty() && !options.site_http_hosts.empty())
        throw InputError("--http-host: " + site.file + " serves no live page (it has no http)");
    std::vector<std::string> hosts = site.http_hosts;
    hosts.insert(hosts.end(), options.site_http_hosts.begin(), options.site_http_hosts.end());
    return hosts;
}

}  // namespace

void check_site_settings(const Site& site) {
    for (const SiteCabinet& cabinet : site.cabinets) check_settings(cabinet.settings, cabinet.settings_at);
}

OutputFindings check_site_start(const Site& site, PassingFaultWait* wait) {
    const std::string at = site.one_cabinet ? std::string() : site.file + ": ";
    for (const SiteLine& line : site.lines) {
        if (line.simulated) continue;
        // A site file's endpoint is named by its place in the file.
        if (line.tcp && !site.one_cabinet && !line.endpoint_at.empty()) {
            tcp_endpoint_at_start(*line.tcp, line.endpoint_at + ": " + line.tcp->host + ":" +
                                                 std::to_string(line.tcp->port));
            continue;
        }
        try {
            if (line.tcp) tcp_endpoint_at_start(*line.tcp);
            if (!line.serial) continue;
            for (;;) {
                const LineAtStart state = serial_line_at_start(line.serial->device);
                if (state.there || wait == nullptr) break;
                wait->wait(state.fault);
            }
        } catch (const InputError& e) {
            if (site.one_cabinet) throw;
            throw InputError(at + "line " + line.name + ": " + e.what());
        }
    }
    OutputFindings found;
    try {
        found = check_output_paths(site.records, site.alarm_log, site.history,
                                   queue_beside(site.mqtt, site.history));
    } catch (const InputError& e) {
        if (site.one_cabinet) throw;
        throw InputError(at + e.what());
    }
    if (!found.history_unfinished.empty()) found.history_unfinished.insert(0, at);
    return found;
}

int run_site(const Site& site, const RunOptions& options, std::ostream& out, std::ostream& notes) {
    check_site_settings(site);
    const std::vector<std::string> http_hosts = site_http_hosts(site, options);
    RunOptions shared = options;  // the site's outputs as a run's options
    shared.alarm_log = site.alarm_log;
    shared.alarm_log_mode = site.alarm_log_mode;
    // A site's one alarm log rotates at its size for each cabinet: the
    // cabinets together keep as much of it as each would alone, and the
    // busiest do not push the others' alarms out sooner.
    shared.alarm_log_max_size =
        site.alarm_log_max_size * (site.one_cabinet ? 1 : site.cabinets.size());
    shared.alarm_log_keep = site.alarm_log_keep;
    shared.history = site.history;
    shared.history_keep = site.history_keep;
    shared.mqtt = site.mqtt;
    shared.name = site.name;
    shared.records.clear();  // per cabinet, below
    if (!site.http.empty()) {
        shared.http = parse_http_endpoint(site.http);
        shared.http->config = site.http_config;
        shared.http->hosts = http_hosts;
    }
    std::mutex outputs_lock;  // held by whoever writes to the outputs; before them: it outlives them
    Outputs outputs(shared, out, notes);
    ConsoleReport& console = outputs.console;

    // The devices first (a cabinet's unit may come from its settings), then
    // the lines, each opened and locked before anything is written.
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    std::list<CabinetRun> runs;  // each stays where it is made: the devices point at theirs
    make_devices(site, *library, plugin, runs);
    // A fault at the start that passes by itself is waited out: the one
    // cabinet's serial device, the history database. A site's line whose
    // device is not there yet is polled all the same, its rounds failing
    // and tried again, so that the other lines go on.
    tool::ServiceNotifier notifier;
    PassingFaultWait wait(site.lines.front().link, console, &notifier);
    const OutputFindings found = check_site_start(site, site.one_cabinet ? &wait : nullptr);
    std::map<std::string, std::unique_ptr<ModbusLink>> links;
    for (const SiteLine& line : site.lines)
        if (!line.simulated)
            links[line.name] = open_link(site, line, first_unit(line, runs), "", options, notes);

    open_local_outputs(shared, outputs);
    std::optional<ModbusService> modbus;  // other masters' reads, from each cabinet's rounds
    if (!site.modbus_server.empty())
        modbus.emplace(site.modbus_server, site.one_cabinet ? "--modbus-server" : site.file + ": modbus-server");
    if (!site.history.empty())
        // Keyed by default as the first cabinet: the command line's one
        // cabinet, whose rounds name none; a site's rounds name theirs.
        open_history(outputs.history, site.history,
                     Cabinet{runs.front().polled.id.endpoint, runs.front().polled.id.unit},
                     site.history_keep, &wait);
    // Opening it for writing has rolled back what a crash left unfinished:
    // the rows are those of the last finished write.
    if (!found.history_unfinished.empty())
        console.problem("vova-host: " + found.history_unfinished + ": rolled back");
    if (!site.records.empty() && !site.one_cabinet) {
        // The site's records folder, its cabinets' folders in it: the
        // folder above it is there (check_site_start).
        std::error_code error;
        std::filesystem::create_directory(site.records, error);
        if (error) throw InputError(site.file + ": --records " + site.records + ": " + error.message());
    }
    for (CabinetRun& run : runs) {
        if (!site.records.empty())
            run.files.emplace(site.one_cabinet ? std::filesystem::path(site.records)
                                               : std::filesystem::path(site.records) / run.polled.id.name,
                              site.records_keep);
    }
    if (site.mqtt.enabled()) {
        // One connection, named by the site; each cabinet's messages go
        // under its own topics (RoundEnd::cabinet). The command line's one
        // cabinet is the connection's name itself.
        const std::string name = site.one_cabinet ? runs.front().polled.id.name : site.name;
        MqttOptions mqtt = site.mqtt;
        mqtt.queue = queue_beside(site.mqtt, site.history);
        if (mqtt.queue.empty()) mqtt.queue = "vova-mqtt-queue-" + topic_level(name) + ".sqlite";
        outputs.uplink = std::make_unique<MqttUplink>(
            mqtt, name, [&console](const std::string& text) { console.note(text); });
        console.note("vova-host: MQTT to " + mqtt.url + " as " + topic_level(name) + ", queue " +
                     mqtt.queue);
    }
    // A simulation last: a run refused for its outputs has started none.
    std::list<Simulation> simulations;
    for (const SiteLine& line : site.lines) {
        if (!line.simulated) continue;
        const int unit = first_unit(line, runs);
        start_simulation(line, unit, simulations, console);
        links[line.name] = open_link(site, line, unit, simulations.back().server->endpoint(),
                                     options, notes);
    }
    // The history is written on a thread of its own, which tells of a
    // database held by another program as the polling threads tell of
    // their rounds: under the outputs' lock.
    if (outputs.history)
        outputs.history_writer.emplace(*outputs.history, [&console, &outputs_lock](const std::string& text) {
            const std::lock_guard<std::mutex> lock(outputs_lock);
            console.problem(text);
        });
    for (CabinetRun& run : runs) {
        run.fanout = std::make_unique<OutputFanout>(
            [&console](const std::string& text) { console.problem(text); });
        run.fanout->add(console);
        if (run.files) run.fanout->add(*run.files);
        if (outputs.history_writer) run.fanout->add(*outputs.history_writer);
        if (outputs.alarm_log) run.fanout->add(*outputs.alarm_log);
        if (outputs.uplink) run.fanout->add(*outputs.uplink);
        // Every cabinet on the live page; the MQTT figures with the first.
        if (outputs.live_site) {
            LiveState& live = outputs.live_site->add(
                run.polled.id.name,
                std::chrono::milliseconds(std::llround(run.cabinet->interval_s * 1000.0)));
            if (outputs.uplink && &run == &runs.front())
                live.show_upstream([&uplink = *outputs.uplink] { return uplink.figures(); });
            live.show_losses([&run, uplink = outputs.uplink.get()] {
                OutputLosses losses{run.fanout->write_failures()};
                if (uplink != nullptr) losses.mqtt_dropped = uplink->dropped_of(run.polled.id.name);
                return losses;
            });
            run.fanout->add(live);
        }
        if (modbus)
            run.fanout->add(modbus->serve(run.cabinet->server_unit.value_or(run.polled.id.unit),
                                          run.cabinet->interval_s));
        run.polled.fanout = run.fanout.get();
        console.note("vova-host: " + named(site, run.polled.id.name) + "device " +
                     run.device->DeviceType() + ", data id " + std::to_string(run.device->DataId()) +
                     ", unit " + std::to_string(run.polled.id.unit) + " over " +
                     links.at(run.cabinet->line)->description());
    }
    if (outputs.live_server) {
        console.note("vova-host: live page on " + outputs.live_server->url());
        if (outputs.live_server->every_address())
            console.note("vova-host: the live page listens on every address of this machine: "
                         "whoever reaches it can read it (--http 127.0.0.1:PORT keeps it local)");
    }
    if (modbus) console.note(modbus->opening_note());
    if (outputs.history) restore_newest(site, *outputs.history, runs, console);

    // The statistics: each cabinet's, and the site's total; at the end, and
    // on SIGHUP (with the outputs' lock held) so far.
    std::optional<UpstreamFigures> upstream;
    RoundTimes all_times;
    const auto print_statistics = [&]() -> RunStatistics {
        if (outputs.uplink) upstream = outputs.uplink->figures();
        RunStatistics total;
        all_times = RoundTimes();
        total.cabinet = "all cabinets";
        for (CabinetRun& run : runs) {
            RunStatistics one;
            one.cabinet = run.polled.id.name;
            one.link = run.polled.link;
            one.times = &run.polled.times;
            one.rounds_failed = run.polled.failed;
            one.writes = run.fanout->write_failures();
            if (outputs.uplink) one.mqtt_dropped = outputs.uplink->dropped_of(one.cabinet);
            if (!site.one_cabinet) console.statistics(one);
            add_site_total(total, one);
            all_times.add(run.polled.times);
        }
        if (site.one_cabinet) total.cabinet.clear();  // the run's own figures are its cabinet's
        total.times = &all_times;
        total.upstream = upstream ? &*upstream : nullptr;
        console.statistics(total);
        return total;
    };

    const PollRules rules{options.rounds, options.max_failures};
    std::vector<std::unique_ptr<LinePoller>> pollers;
    for (const SiteLine& line : site.lines) {
        std::vector<PolledCabinet*> on_line;
        for (CabinetRun& run : runs)
            if (run.cabinet->line == line.name) on_line.push_back(&run.polled);
        pollers.push_back(std::make_unique<LinePoller>(line.name, *links.at(line.name), on_line,
                                                       rules, outputs_lock, console));
        pollers.back()->on_hang_up([&] {
            reopen_logs(outputs);
            print_statistics();
        });
    }
    notifier.set_threads(pollers.size());
    for (std::size_t i = 0; i < pollers.size(); ++i) pollers[i]->watch_with(&notifier, i);
    notifier.ready(site.one_cabinet ? "polling over " + links.begin()->second->description()
                                    : "polling " + std::to_string(site.cabinets.size()) +
                                          " cabinets on " + std::to_string(pollers.size()) +
                                          " lines");
    {
        std::vector<std::thread> threads;
        for (auto& poller : pollers) threads.emplace_back([&poller] { poller->run(); });
        for (auto& thread : threads) thread.join();
    }
    notifier.stopping("polling has ended");
    if (outputs.history_writer) {
        // What still waits is stored; what cannot be is each cabinet's loss.
        auto losses = outputs.history_writer->finish();
        for (CabinetRun& run : runs) {
            const CabinetId* named = run.polled.named ? &run.polled.id : nullptr;
            run.fanout->late_failures(losses[named], named);
        }
    }

    if (outputs.uplink) outputs.uplink->finish();
    if (modbus) console.note(modbus->figures_note());
    RunStatistics total = print_statistics();
    bool gave_up = false;
    for (CabinetRun& run : runs) gave_up = gave_up || run.polled.gave_up;
    if (!console.output_good() && total.writes.output == 0) {
        console.problem("vova-host: cannot write standard output");
        total.writes.output = 1;
    }
    if (tool::stop_requested()) return kExitStopped + tool::stop_signal_number();
    // Messages dropped from a full or damaged queue, or never queued, do not
    // reach the broker: lost data, as a failed write is.
    const bool messages_lost = upstream && upstream->dropped > 0;
    if (gave_up || total.rounds_failed > 0 || total.writes.total() > 0 || messages_lost)
        return kExitFailed;
    return kExitDone;
}

int check_site(const Site& site, const RunOptions& options, std::ostream& out) {
    check_site_settings(site);
    site_http_hosts(site, options);
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    // The plugin's own console lines go to standard error meanwhile.
    struct Aside {
        std::streambuf* saved = std::cout.rdbuf(std::cerr.rdbuf());
        ~Aside() { std::cout.rdbuf(saved); }
    } aside;
    std::list<CabinetRun> runs;
    make_devices(site, *library, plugin, runs);
    const OutputFindings found = check_site_start(site, nullptr);
    out << "plugin: " << plugin << "\n"
        << "site: " << site.file << ", " << site.lines.size() << " lines, "
        << site.cabinets.size() << " cabinets\n";
    if (!found.history_unfinished.empty())
        out << "history: " << found.history_unfinished << "; a run rolls it back at its start\n";
    for (const SiteLine& line : site.lines) {
        std::string description;
        try {
            description = line.tcp ? ModbusLink(*line.tcp, line.link).description()
                                   : ModbusLink(*line.serial, line.link).description();
        } catch (const std::invalid_argument& e) {
            throw InputError(site.file + ": line " + line.name + ": " + e.what());
        }
        out << "line " << line.name << ": " << description << ", timeout "
            << line.link.timeout.count() << " ms, retries " << line.link.retries << ", gap "
            << line.link.gap.count() << " ms\n";
        double busiest = 0;  // rounds a second the line is asked for
        unsigned on_line = 0;
        for (const CabinetRun& run : runs) {
            const SiteCabinet& c = *run.cabinet;
            if (c.line != line.name) continue;
            ++on_line;
            if (c.interval_s > 0) busiest += 1.0 / c.interval_s;
            out << "  cabinet " << c.name << ": unit " << c.unit << ", data id " << c.data_id
                << ", every " << c.interval_s << " s, settings " << c.settings_from << "\n";
        }
        if (line.serial && on_line > 0) {
            // The wire's own time for one round of 26 reads, from the framing.
            const tool::SerialFraming framing{line.serial->baud, line.serial->parity,
                                              line.serial->data_bits, line.serial->stop_bits};
            double round_s = 0;
            for (const CabinetRun& run : runs) {
                if (run.cabinet->line != line.name) continue;
                const auto reads = reads_of_a_round(*run.device);
                std::size_t bytes = 0;
                for (const auto& read : reads) bytes += 8 + 5 + 2 * static_cast<std::size_t>(read.count);
                round_s = std::chrono::duration<double>(
                              tool::line_time(framing, bytes) +
                              2 * reads.size() * tool::frame_silence(framing))
                              .count();
                break;
            }
            char text[160];
            std::snprintf(text, sizeof text,
                          "  the wire's least time a round %.3f s; the line is asked for %.2f "
                          "rounds a second, it can give %.2f\n",
                          round_s, busiest, 1.0 / round_s);
            out << text;
            if (busiest * round_s > 1.0)
                out << "  this line cannot keep up: its cabinets will be polled back to back\n";
        }
        (void)on_line;
    }
    out.flush();
    return kExitDone;
}

}  // namespace vh
