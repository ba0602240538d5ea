#include "site_command.h"

#include <cmath>
#include <cstdio>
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
#include "open_device.h"
#include "run_command.h"
#include "run_outputs.h"
#include "settings_check.h"
#include "site/line_poller.h"
#include "stop_signal.h"
#include "check_command.h"
#include "wire_timing.h"

namespace vh {

namespace {

using tool::InputError;

std::string endpoint_of(const SiteLine& line) {
    if (line.tcp) return line.tcp->host + ":" + std::to_string(line.tcp->port);
    return line.serial->device;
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
// settings and data id.
void make_devices(const Site& site, const host::PluginLibrary& library,
                  std::list<CabinetRun>& runs) {
    for (const SiteCabinet& cabinet : site.cabinets) {
        CabinetRun& run = runs.emplace_back();
        run.cabinet = &cabinet;
        try {
            run.device = library.make_device();
        } catch (const host::PluginError& e) {
            throw InputError(site.file + ": cabinet " + cabinet.name + ": " + e.what());
        }
        run.controller = std::make_shared<QRXController>();
        bool accepted = false;
        try {
            accepted = run.device->Init(run.controller, cabinet.data_id, cabinet.settings);
        } catch (const std::exception& e) {
            throw InputError(site.file + ": cabinet " + cabinet.name +
                             ": the device failed on its settings: " + e.what());
        }
        if (!accepted)
            throw InputError(site.file + ": cabinet " + cabinet.name + ": the device refused its settings (" +
                             cabinet.settings_from + ")");
        host::set_observer(*run.device, &run.calls);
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

}  // namespace

void check_site_settings(const Site& site) {
    for (const SiteCabinet& cabinet : site.cabinets) check_settings(cabinet.settings, cabinet.settings_at);
}

int run_site(const Site& site, const RunOptions& options, std::ostream& out, std::ostream& notes) {
    check_site_settings(site);
    // The lines first, each opened (a serial line locked) before anything
    // is written or polled.
    std::map<std::string, std::unique_ptr<ModbusLink>> links;
    for (const SiteLine& line : site.lines) {
        LinkSettings settings = line.link;
        if (options.trace) settings.trace = &notes;
        for (const SiteCabinet& cabinet : site.cabinets)
            if (cabinet.line == line.name) {
                settings.unit = cabinet.unit;
                break;
            }
        try {
            links[line.name] = line.tcp ? std::make_unique<ModbusLink>(*line.tcp, settings)
                                        : std::make_unique<ModbusLink>(*line.serial, settings);
        } catch (const std::invalid_argument& e) {
            throw InputError(site.file + ": line " + line.name + ": " + e.what());
        }
    }

    RunOptions shared = options;  // the site's outputs as a run's options
    shared.alarm_log = site.alarm_log;
    shared.alarm_log_mode = site.alarm_log_mode;
    shared.alarm_log_max_size = site.alarm_log_max_size;
    shared.alarm_log_keep = site.alarm_log_keep;
    shared.history = site.history;
    shared.history_keep = site.history_keep;
    shared.mqtt = site.mqtt;
    shared.name = site.name;
    shared.records.clear();  // per cabinet, below
    if (!site.http.empty()) {
        shared.http = parse_http_endpoint(site.http);
        shared.http->config = site.http_config;
    }
    Outputs outputs(shared, out, notes);
    ConsoleReport& console = outputs.console;
    open_local_outputs(shared, outputs);
    try {
        if (!site.history.empty())
            outputs.history.emplace(site.history, Cabinet{}, site.history_keep);
    } catch (const HistoryError& e) {
        throw InputError(e.what());
    }

    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    std::list<CabinetRun> runs;  // each stays where it is made: the devices point at theirs
    make_devices(site, *library, runs);
    for (CabinetRun& run : runs) {
        if (!site.records.empty())
            run.files.emplace(std::filesystem::path(site.records) / run.cabinet->name,
                              site.records_keep);
    }

    if (site.mqtt.enabled()) {
        // One connection for the site, named by it; each cabinet's messages
        // go under its own topics (RoundEnd::cabinet).
        MqttOptions mqtt = site.mqtt;
        if (mqtt.queue.empty())
            mqtt.queue = site.history.empty()
                             ? "vova-mqtt-queue-" + topic_level(site.name) + ".sqlite"
                             : site.history + ".mqtt-queue";
        outputs.uplink = std::make_unique<MqttUplink>(
            mqtt, site.name, [&console](const std::string& text) { console.note(text); });
        console.note("vova-host: MQTT to " + mqtt.url + " as " + topic_level(site.name) +
                     ", queue " + mqtt.queue);
    }
    std::mutex outputs_lock;
    for (CabinetRun& run : runs) {
        const SiteCabinet& cabinet = *run.cabinet;
        const SiteLine& line = site.line_of(cabinet);
        run.fanout = std::make_unique<OutputFanout>(
            [&console](const std::string& text) { console.problem(text); });
        run.fanout->add(console);
        if (run.files) run.fanout->add(*run.files);
        if (outputs.history) run.fanout->add(*outputs.history);
        if (outputs.alarm_log) run.fanout->add(*outputs.alarm_log);
        if (outputs.uplink) run.fanout->add(*outputs.uplink);
        // Every cabinet on the live page; the site's MQTT figures with the first.
        if (outputs.live_site) {
            LiveState& live = outputs.live_site->add(
                cabinet.name, std::chrono::milliseconds(std::llround(cabinet.interval_s * 1000.0)));
            if (outputs.uplink && &run == &runs.front())
                live.show_upstream([&uplink = *outputs.uplink] { return uplink.figures(); });
            run.fanout->add(live);
        }
        PolledCabinet& polled = run.polled;
        polled.id = CabinetId{cabinet.name, endpoint_of(line), cabinet.unit};
        polled.device = run.device.get();
        polled.calls = &run.calls;
        polled.fanout = run.fanout.get();
        polled.interval_s = cabinet.interval_s;
        console.note("vova-host: " + cabinet.name + ": device " + run.device->DeviceType() +
                     ", data id " + std::to_string(run.device->DataId()) + ", unit " +
                     std::to_string(cabinet.unit) + " over " + links[line.name]->description());
    }
    if (outputs.live_server) console.note("vova-host: live page on " + outputs.live_server->url());

    // Each cabinet's newest stored record, restored as its cache.
    if (outputs.history) {
        for (CabinetRun& run : runs) {
            std::optional<StoredRecord> stored;
            try {
                stored = outputs.history->newest(
                    run.device->DataId(), Cabinet{run.polled.id.endpoint, run.polled.id.unit});
            } catch (const HistoryError& e) {
                throw InputError(e.what());
            }
            if (!stored) continue;
            run.calls.begin_round();
            if (run.device->LoadFromCache(
                    reinterpret_cast<const unsigned char*>(stored->image.data()),
                    static_cast<int>(stored->image.size())) != 1) {
                console.problem("vova-host: " + run.cabinet->name +
                                ": the device refused the stored record of " +
                                std::to_string(stored->image.size()) + " bytes");
                continue;
            }
            RoundEnd end = run.calls.end_round(RoundFacts{}, "", LinkCounters{});
            end.cabinet = &run.polled.id;
            end.restored_at = stored->saved_at;
            run.fanout->round_ended(end);
        }
    }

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
            one.cabinet = run.cabinet->name;
            one.link = run.polled.link;
            one.times = &run.polled.times;
            one.rounds_failed = run.polled.failed;
            one.writes = run.fanout->write_failures();
            console.statistics(one);
            add_site_total(total, one);
            for (const auto took : run.polled.times.all()) all_times.add(took);
        }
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
        pollers.push_back(std::make_unique<LinePoller>(line.name, *links[line.name], on_line,
                                                       rules, outputs_lock, console));
        pollers.back()->on_hang_up([&] {
            reopen_logs(outputs);
            print_statistics();
        });
    }
    {
        std::vector<std::thread> threads;
        for (auto& poller : pollers) threads.emplace_back([&poller] { poller->run(); });
        for (auto& thread : threads) thread.join();
    }

    if (outputs.uplink) outputs.uplink->finish();
    RunStatistics total = print_statistics();
    bool gave_up = false;
    for (CabinetRun& run : runs) gave_up = gave_up || run.polled.gave_up;
    if (!console.output_good() && total.writes.output == 0) {
        console.problem("vova-host: cannot write standard output");
        total.writes.output = 1;
    }
    if (tool::stop_requested()) return kExitStopped + tool::stop_signal_number();
    if (gave_up || total.rounds_failed > 0 || total.writes.total() > 0) return kExitFailed;
    return kExitDone;
}

int check_site(const Site& site, const RunOptions& options, std::ostream& out) {
    check_site_settings(site);
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    // The plugin's own console lines go to standard error meanwhile.
    struct Aside {
        std::streambuf* saved = std::cout.rdbuf(std::cerr.rdbuf());
        ~Aside() { std::cout.rdbuf(saved); }
    } aside;
    std::list<CabinetRun> runs;
    make_devices(site, *library, runs);
    out << "plugin: " << plugin << "\n"
        << "site: " << site.file << ", " << site.lines.size() << " lines, "
        << site.cabinets.size() << " cabinets\n";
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
