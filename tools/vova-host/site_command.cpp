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
#include "device_reads.h"
#include "exit_status.h"
#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "open_device.h"
#include "output_paths.h"
#include "plugin_lines.h"
#include "service_notify.h"
#include "start_faults.h"
#include "run_outputs.h"
#include "server/modbus_service.h"
#include "settings_check.h"
#include "site/line_poller.h"
#include "stop_signal.h"
#include "simulation.h"
#include "scenario.h"
#include "whole_lines.h"

namespace vh {

namespace {

using tool::InputError;

// What a cabinet's messages start with: its name in a site, nothing in the
// command line's run of one cabinet.
std::string named(const CabinetId& id) { return id.named ? id.name + ": " : std::string(); }

// A cabinet's device and what its rounds reach.
struct CabinetRun {
    const SiteCabinet* cabinet = nullptr;
    host::DevicePtr device;
    std::shared_ptr<QRXController> controller;
    DeviceCalls calls;
    std::unique_ptr<OutputFanout> fanout;
    PolledCabinet polled;
};
using CabinetRuns = std::list<CabinetRun>;  // each stays where it is made: the devices point at theirs
using Links = std::map<std::string, std::unique_ptr<ModbusLink>>;

// Every cabinet's device, made from the one plugin and set up with its own
// settings and data id, its calls collected for its rounds.
void make_devices(const Site& site, const host::PluginLibrary& library, const std::string& plugin,
                  CabinetRuns& runs) {
    for (const SiteCabinet& cabinet : site.cabinets) {
        CabinetRun& run = runs.emplace_back();
        run.cabinet = &cabinet;
        CabinetDevice made = make_device(site, cabinet, library, plugin, &run.calls);
        run.device = std::move(made.device);
        run.controller = std::move(made.controller);
        run.polled.id = made.id;
        run.polled.device = run.device.get();
        run.polled.calls = &run.calls;
        run.polled.interval_s = cabinet.interval_s;
    }
}

// The unit of a line's first cabinet: the one the link starts with.
int first_unit(const SiteLine& line, const CabinetRuns& runs) {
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
void restore_newest(HistoryStore& history, CabinetRuns& runs, ConsoleReport& console) {
    for (CabinetRun& run : runs) {
        const CabinetId& id = run.polled.id;
        std::optional<StoredRecord> stored;
        try {
            stored = history.newest(run.device->DataId(), Cabinet{id.endpoint, id.unit});
        } catch (const HistoryError& e) {
            throw InputError(e.what());
        }
        if (!stored) continue;
        const tool::LineTag tag(named(id));  // the plugin's lines
        run.calls.begin_round(true);
        if (run.device->LoadFromCache(reinterpret_cast<const unsigned char*>(stored->image.data()),
                                      static_cast<int>(stored->image.size())) != 1) {
            console.problem("vova-host: " + named(id) +
                            "the device refused the stored record of " +
                            std::to_string(stored->image.size()) + " bytes");
            continue;
        }
        RoundEnd& end = run.calls.end_round(RoundFacts{}, "", LinkCounters{});
        end.cabinet = &id;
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
    total.writes.add(one.writes);
}

// The statistics: each cabinet's (in a site), and the run's total; at the
// end, and on SIGHUP (with the outputs' lock held) so far.
RunStatistics print_statistics(const Site& site, const CabinetRuns& runs, Outputs& outputs) {
    const std::optional<UpstreamFigures> upstream = outputs.upstream();
    RunStatistics total;
    RoundTimes all_times;
    total.cabinet = "all cabinets";
    for (const CabinetRun& run : runs) {
        RunStatistics one;
        one.cabinet = run.polled.id.name;
        one.link = run.polled.link;
        one.times = &run.polled.times;
        one.rounds_failed = run.polled.failed;
        one.writes = run.fanout->write_failures();
        if (outputs.uplink) one.mqtt_dropped = outputs.uplink->dropped_of(one.cabinet);
        if (!site.one_cabinet) outputs.console.statistics(one);
        add_site_total(total, one);
        all_times.add(run.polled.times);
    }
    if (site.one_cabinet) total.cabinet.clear();  // the run's own figures are its cabinet's
    total.times = &all_times;
    total.upstream = upstream ? &*upstream : nullptr;
    outputs.console.statistics(total);
    total.times = nullptr;  // the figures' own, gone with them
    total.upstream = nullptr;
    return total;
}

// Every line's link but a simulated one's, opened (a serial line locked).
Links open_links(const Site& site, const CabinetRuns& runs, const RunOptions& options,
                 std::ostream& notes) {
    Links links;
    for (const SiteLine& line : site.lines)
        if (!line.simulated)
            links[line.name] = open_link(site, line, first_unit(line, runs), "", options, notes);
    return links;
}

// The simulated cabinet of each --simulate line, and its link.
void start_simulations(const Site& site, const CabinetRuns& runs, const RunOptions& options,
                       std::ostream& notes, ConsoleReport& console,
                       std::list<Simulation>& simulations, Links& links) {
    for (const SiteLine& line : site.lines) {
        if (!line.simulated) continue;
        const int unit = first_unit(line, runs);
        start_simulation(line, unit, simulations, console);
        links[line.name] = open_link(site, line, unit, simulations.back().server->endpoint(),
                                     options, notes);
    }
}

// Each cabinet's fan-out, with the site's outputs attached; each told.
void attach_cabinets(CabinetRuns& runs, const Links& links, Outputs& outputs) {
    ConsoleReport& console = outputs.console;
    for (CabinetRun& run : runs) {
        run.fanout = std::make_unique<OutputFanout>(
            [&console](const std::string& text) { console.problem(text); });
        outputs.attach(*run.fanout, {&run.polled.id, run.cabinet->interval_s,
                                     run.cabinet->server_unit.value_or(run.polled.id.unit)});
        run.polled.fanout = run.fanout.get();
        // Without other masters nothing reads a round's answers.
        run.polled.result.keep_answers = outputs.modbus.has_value();
        console.note("vova-host: " + named(run.polled.id) + "device " + run.device->DeviceType() +
                     ", data id " + std::to_string(run.device->DataId()) + ", unit " +
                     std::to_string(run.polled.id.unit) + " over " +
                     links.at(run.cabinet->line)->description());
    }
    outputs.attached_all();
}

// One poller for each line, with its cabinets.
std::vector<std::unique_ptr<LinePoller>> make_pollers(const Site& site, CabinetRuns& runs,
                                                      Links& links, const RunOptions& options,
                                                      Outputs& outputs) {
    const PollRules rules{options.rounds, options.max_failures};
    std::vector<std::unique_ptr<LinePoller>> pollers;
    for (const SiteLine& line : site.lines) {
        std::vector<PolledCabinet*> on_line;
        for (CabinetRun& run : runs)
            if (run.cabinet->line == line.name) on_line.push_back(&run.polled);
        pollers.push_back(std::make_unique<LinePoller>(line.name, *links.at(line.name), on_line,
                                                       rules, outputs.lock, outputs.console));
        pollers.back()->on_hang_up([&site, &runs, &outputs] {
            outputs.reopen_logs();
            print_statistics(site, runs, outputs);
        });
    }
    return pollers;
}

// Every line polled on a thread of its own until each has ended.
void poll(const Site& site, const Links& links,
          std::vector<std::unique_ptr<LinePoller>>& pollers, tool::ServiceNotifier& notifier) {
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
}

int exit_status(const CabinetRuns& runs, RunStatistics& total, Outputs& outputs) {
    ConsoleReport& console = outputs.console;
    bool gave_up = false;
    for (const CabinetRun& run : runs) gave_up = gave_up || run.polled.gave_up;
    if (!console.output_good() && total.writes.of(ConsoleReport::kWrites.name) == 0) {
        console.problem("vova-host: cannot write standard output");
        total.writes.count(ConsoleReport::kWrites);
    }
    if (tool::stop_requested()) return kExitStopped + tool::stop_signal_number();
    // Messages dropped from a full or damaged queue, or never queued, do not
    // reach the broker: lost data, as a failed write is.
    const std::optional<UpstreamFigures> upstream = outputs.upstream();
    const bool messages_lost = upstream && upstream->dropped > 0;
    if (gave_up || total.rounds_failed > 0 || total.writes.total() > 0 || messages_lost)
        return kExitFailed;
    return kExitDone;
}

std::vector<const CabinetId*> ids_of(const CabinetRuns& runs) {
    std::vector<const CabinetId*> ids;
    for (const CabinetRun& run : runs) ids.push_back(&run.polled.id);
    return ids;
}

}  // namespace

void add_http_hosts(Site& site, const std::vector<std::string>& hosts) {
    if (!site.outputs.http && !hosts.empty())
        throw InputError("--http-host: " + site.file + " serves no live page (it has no http)");
    if (site.outputs.http)
        site.outputs.http->hosts.insert(site.outputs.http->hosts.end(), hosts.begin(), hosts.end());
}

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
        found = check_output_paths(site.outputs);
    } catch (const InputError& e) {
        if (site.one_cabinet) throw;
        throw InputError(at + e.what());
    }
    if (!found.history_unfinished.empty()) found.history_unfinished.insert(0, at);
    return found;
}

int run_site(const Site& site, const RunOptions& options, std::ostream& out, std::ostream& notes) {
    check_site_settings(site);
    Outputs outputs(out, notes, options.format, options.quiet);
    // The devices first (a cabinet's unit may come from its settings), then
    // the lines, each opened and locked before anything is written.
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    CabinetRuns runs;
    make_devices(site, *library, plugin, runs);
    // A fault at the start that passes by itself is waited out: the one
    // cabinet's serial device, the history database. A site's line whose
    // device is not there yet is polled all the same, its rounds failing
    // and tried again, so that the other lines go on.
    tool::ServiceNotifier notifier;
    PassingFaultWait wait(site.lines.front().link, outputs.console, &notifier);
    const OutputFindings found = check_site_start(site, site.one_cabinet ? &wait : nullptr);
    Links links = open_links(site, runs, options, notes);
    open_outputs(site, ids_of(runs), found, &wait, outputs);
    // A simulation last: a run refused for its outputs has started none.
    std::list<Simulation> simulations;
    start_simulations(site, runs, options, notes, outputs.console, simulations, links);
    attach_cabinets(runs, links, outputs);
    if (outputs.history) restore_newest(*outputs.history, runs, outputs.console);

    std::vector<std::unique_ptr<LinePoller>> pollers = make_pollers(site, runs, links, options, outputs);
    poll(site, links, pollers, notifier);
    outputs.finish();
    RunStatistics total = print_statistics(site, runs, outputs);
    return exit_status(runs, total, outputs);
}

int check_site(const Site& site, const RunOptions& options, std::ostream& out) {
    check_site_settings(site);
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    // The plugin's own console lines go to standard error meanwhile.
    const PluginLinesAside aside(std::cerr.rdbuf());
    CabinetRuns runs;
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
            // The wire's own time for one round of its first cabinet.
            double round_s = 0;
            for (const CabinetRun& run : runs) {
                if (run.cabinet->line != line.name) continue;
                round_s = std::chrono::duration<double>(
                              wire_time(*line.serial, reads_of_a_round(*run.device)).took)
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
