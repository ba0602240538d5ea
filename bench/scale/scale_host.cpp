// vova_scale_host: one host process, many devices. Each device polls its own
// simulated cabinet over Modbus TCP, and one thread takes the devices' rounds
// in turn, as a controller's host does. It reports the memory each device
// adds and the CPU time the plugin spends per device and round, apart from
// the waits on the line.
//
//   vova_scale_cabinets 64 | vova_scale_host --devices 64 --rounds 20
//
// The cabinets' endpoints ("HOST:PORT", one a line) come on standard input.
// The plugin's console lines go to /dev/null, the report to standard output.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <json/value.h>

#include "host/qrx_controller.h"
#include "json_file.h"
#include "line/modbus_link.h"
#include "plugin_cpu_meter.h"
#include "process_memory.h"
#include "line/round_runner.h"
#include "stop_signal.h"
#include "host_standin/plugin_library.h"

namespace {

// The process exits with this when a round fails or a stop signal cuts the rounds short, as well
// as when a requested memory limit is exceeded.
constexpr int kChecksFailed = 1;
// Exit status for any exception that reaches main: bad endpoints, refused settings, or standard
// output that cannot be set aside.
constexpr int kBadInput = 2;

struct Options {
    unsigned devices = 1;
    unsigned rounds = 20;
    unsigned warm_up = 3;
    std::string settings;
    std::string plugin = VOVA_PLUGIN_PATH;
    // Checks, 0 for none. A heap check also fails on heap growth over the
    // measured rounds.
    std::size_t most_heap_per_device = 0;
    std::size_t most_resident_per_device = 0;
};

// One device with the line it is polled over. Members are destroyed in reverse order, so the link
// goes before its device.
struct PolledDevice {
    host::DevicePtr device;
    std::unique_ptr<vh::ModbusLink> link;
};

// Standard output for the report; the plugin's std::cout lines go to /dev/null.
FILE* report_stream() {
    // Whatever std::cout still buffers is flushed while descriptor 1 points at the real output;
    // flushed later, it would land in /dev/null.
    std::cout.flush();
    // The duplicate keeps the original output open once dup2 has redirected descriptor 1. The
    // returned stream owns it, and main closes it.
    const int report = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (report < 0 || null < 0) throw std::runtime_error("cannot set standard output aside");
    dup2(null, 1);
    close(null);
    return fdopen(report, "w");
}

vh::TcpEndpoint endpoint_from(const std::string& line) {
    const auto colon = line.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw tool::InputError("\"" + line + "\" is not HOST:PORT");
    vh::TcpEndpoint endpoint;
    endpoint.host = line.substr(0, colon);
    endpoint.port = std::stoi(line.substr(colon + 1));
    return endpoint;
}

// Returns exactly `count` endpoints in input order, or throws. Blank lines are skipped and not
// counted.
std::vector<vh::TcpEndpoint> read_endpoints(unsigned count) {
    std::vector<vh::TcpEndpoint> endpoints;
    std::string line;
    // The size is tested before getline: the cabinets' process keeps its end of the pipe open
    // while it serves, so asking for one line too many would block instead of reaching end of
    // file.
    while (endpoints.size() < count && std::getline(std::cin, line))
        if (!line.empty()) endpoints.push_back(endpoint_from(line));
    if (endpoints.size() < count)
        throw tool::InputError("standard input gave " + std::to_string(endpoints.size()) +
                               " endpoints for " + std::to_string(count) + " devices");
    return endpoints;
}

// The CPU time that the meter's own two clock reads add to one counted call.
double meter_cost_per_call_ns() {
    // Times empty begin/end pairs on a meter of its own and averages them: 2,000,000 ns over the
    // 20,000 pairs would be 100 ns per call. The large number evens out the variation of single
    // reads.
    constexpr int kPairs = 20000;
    scale::PluginCpuMeter meter;
    for (int i = 0; i < kPairs; ++i) {
        meter.call_begins();
        meter.call_ends();
    }
    return static_cast<double>(meter.take_ns()) / kPairs;
}

// Takes its own copy because nth_element reorders the values. For an even count it returns the
// upper of the two middle values, not their mean: {1, 2, 3, 4} gives 3.
double median(std::vector<int64_t> values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return static_cast<double>(*middle);
}

// Both sides are made signed before subtracting, so memory that shrank from 160 to 100 gives -60
// rather than a wrapped, huge unsigned number.
long long difference(std::size_t after, std::size_t before) {
    return static_cast<long long>(after) - static_cast<long long>(before);
}

// Takes the devices through one run: the first is added and warmed up alone, then the rest join
// and all are warmed up, then the measured rounds follow. Memory is read between these stages, and
// the report is built from the differences. The sample storage is sized for a single run, so run()
// is to be called once per object.
class ScaleRun {
public:
    ScaleRun(const Options& options, std::vector<vh::TcpEndpoint> endpoints)
        : options_(options), endpoints_(std::move(endpoints)), library_(options.plugin) {
        if (!options.settings.empty()) settings_ = tool::read_json_file(options.settings);
        // Room for everything the run keeps, so that the host's own lists do
        // not grow while devices are counted.
        polled_.reserve(options.devices);
        // The samples' pages are touched here, not while memory is measured.
        cpu_ns_.assign(static_cast<std::size_t>(options.devices) * options.rounds, 0);
    }

    int run(FILE* report) {
        // The constructor has already loaded the plugin, so the cost of loading it is not charged
        // to the first device.
        const scale::MemoryInUse none = scale::memory_in_use();
        add_device();
        if (!rounds_on_all(options_.warm_up, false)) return failed(report);
        // Baseline for the further devices. The first device has already done its warm-up rounds,
        // so what its creation and first rounds set up once is in this figure and not in theirs.
        const scale::MemoryInUse one = scale::memory_in_use();

        while (polled_.size() < options_.devices) add_device();
        if (!rounds_on_all(options_.warm_up, false)) return failed(report);
        // Baseline for growth: every device has now run its warm-up, so first-round allocations do
        // not count as growth over the measured rounds.
        const scale::MemoryInUse warmed = scale::memory_in_use();

        const auto started = std::chrono::steady_clock::now();
        if (!rounds_on_all(options_.rounds, true)) return failed(report);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        const scale::MemoryInUse after = scale::memory_in_use();

        const unsigned n = options_.devices;
        // The divisor of all per-round figures, for instance 64 devices * 20 rounds = 1280. The
        // option ranges keep both factors at 1 or more, so it is never zero.
        const double device_rounds = static_cast<double>(n) * options_.rounds;
        int64_t cpu_total = 0;
        for (const int64_t ns : cpu_ns_) cpu_total += ns;
        const double cpu_median_us = median(cpu_ns_) / 1000.0;
        const double cpu_mean_us = static_cast<double>(cpu_total) / device_rounds / 1000.0;
        const double calls_per_round = static_cast<double>(calls_) / device_rounds;
        // An estimate of the meter's share: at 100 ns per call and 30 calls a round, 100 * 30 /
        // 1000 = 3 us. It is reported beside the raw median and subtracted only in the net figure.
        const double clock_us = meter_cost_per_call_ns() * calls_per_round / 1000.0;
        // Devices take their rounds one after another, so elapsed time divided by device rounds is
        // the time of one: 12.8 s over 1280 gives 10 ms.
        const double wall_ms = took.count() * 1000.0 / device_rounds;

        std::fprintf(report, "devices: %u\n", n);
        std::fprintf(report, "measured rounds: %u per device, %.0f device rounds, none failed\n",
                     options_.rounds, device_rounds);
        std::fprintf(report,
                     "plugin CPU per device round: median %.1f us, mean %.1f us, in %.0f calls; "
                     "the meter's own clock reads are about %.1f us of it (median net of them: "
                     "%.1f us)\n",
                     cpu_median_us, cpu_mean_us, calls_per_round, clock_us,
                     cpu_median_us - clock_us);
        std::fprintf(report, "wall time per device round, Modbus exchanges included: %.2f ms\n",
                     wall_ms);
        std::fprintf(report, "first device: resident %+lld bytes, heap %+lld bytes\n",
                     difference(one.resident_bytes, none.resident_bytes),
                     difference(one.heap_bytes, none.heap_bytes));

        // With a single device there is no further one to average over, so these stay 0 and the
        // division by n - 1 is skipped.
        long long resident_per_device = 0, heap_per_device = 0;
        if (n > 1) {
            // Measured from the first device's baseline to the end of the run, so it covers
            // creation, warm-up and measured rounds. With 64 devices, 6,300,000 bytes more come to
            // 100,000 for each of the 63 others.
            resident_per_device = difference(after.resident_bytes, one.resident_bytes) / (n - 1);
            heap_per_device = difference(after.heap_bytes, one.heap_bytes) / (n - 1);
            std::fprintf(report,
                         "each further device: resident %lld bytes, heap %lld bytes "
                         "(device %lld, link %lld)\n",
                         resident_per_device, heap_per_device,
                         device_heap_ / static_cast<long long>(n - 1),
                         link_heap_ / static_cast<long long>(n - 1));
        }
        const long long resident_growth = difference(after.resident_bytes, warmed.resident_bytes);
        const long long heap_growth = difference(after.heap_bytes, warmed.heap_bytes);
        std::fprintf(report,
                     "growth over the measured rounds: resident %+lld bytes, heap %+lld bytes\n",
                     resident_growth, heap_growth);
        // The main figures again on one line of key=value pairs. The device and link shares need
        // their own test for n > 1, as they are divided here.
        std::fprintf(
            report,
            "summary devices=%u cpu_median_us=%.1f cpu_mean_us=%.1f clock_us=%.1f cpu_net_us=%.1f "
            "wall_ms=%.2f resident_per_device=%lld heap_per_device=%lld "
            "device_heap=%lld link_heap=%lld heap_growth=%lld measured_rounds=%.0f\n",
            n, cpu_median_us, cpu_mean_us, clock_us, cpu_median_us - clock_us, wall_ms,
            resident_per_device, heap_per_device,
            n > 1 ? device_heap_ / static_cast<long long>(n - 1) : 0,
            n > 1 ? link_heap_ / static_cast<long long>(n - 1) : 0, heap_growth, device_rounds);

        bool fine = true;
        // Reports a broken limit and carries on, so one run names every limit that was exceeded.
        const auto check = [&](bool holds, const char* what) {
            if (holds) return;
            std::fprintf(report, "check: %s\n", what);
            fine = false;
        };
        // A limit of 0 means that none was asked for, and a lone device has no per-device figure
        // to hold against one.
        const auto within = [n](long long per_device, std::size_t most) {
            return most == 0 || n == 1 || per_device <= static_cast<long long>(most);
        };
        const std::size_t most_heap = options_.most_heap_per_device;
        check(most_heap == 0 || heap_growth == 0, "the heap grew over the measured rounds");
        check(within(heap_per_device, most_heap), "a further device adds too much heap");
        check(within(resident_per_device, options_.most_resident_per_device),
              "a further device adds too much resident memory");
        return fine ? 0 : kChecksFailed;
    }

private:
    // Adds the next device and its link, reading the heap before, between and after so that the
    // two can be told apart. Throws when the device refuses its settings.
    void add_device() {
        const std::size_t index = polled_.size();
        const std::size_t heap_before = scale::memory_in_use().heap_bytes;
        host::DevicePtr device = library_.make_device();
        if (!device->Init(controller_, 5080, settings_))
            throw tool::InputError("the device refused its settings");
        const std::size_t heap_device = scale::memory_in_use().heap_bytes;
        vh::LinkSettings link_settings;
        link_settings.unit = host::slave_id(*device);
        // Device i polls endpoint i. The unit comes from the device itself, asked after Init has
        // given it its settings.
        auto link = std::make_unique<vh::ModbusLink>(endpoints_.at(index), link_settings);
        const std::size_t heap_link = scale::memory_in_use().heap_bytes;
        // The first device is left out, matching the n - 1 that the report divides by. These sums
        // cover creation only; heap taken later, during rounds, shows up in heap_per_device alone.
        if (index > 0) {
            device_heap_ += difference(heap_device, heap_before);
            link_heap_ += difference(heap_link, heap_device);
        }
        polled_.push_back({std::move(device), std::move(link)});
    }

    // `rounds` rounds of every device, in turn; false when one fails.
    bool rounds_on_all(unsigned rounds, bool measured) {
        meter_.count_instructions(measured);
        for (unsigned round = 0; round < rounds; ++round) {
            for (PolledDevice& polled : polled_) {
                // Asked before each device's round, not once per pass, so a stop does not have to
                // wait for the remaining devices.
                if (tool::stop_requested()) {
                    failure_ = "stopped";
                    return false;
                }
                const vh::RoundResult result = vh::run_round(*polled.device, *polled.link, &meter_);
                // The meter is emptied after warm-up rounds too; otherwise their time and calls
                // would run into the first measured sample.
                const int64_t ns = meter_.take_ns();
                const unsigned long calls = meter_.take_calls();
                if (!result.failure.empty() || result.stopped) {
                    failure_ = result.stopped ? "stopped" : result.failure;
                    return false;
                }
                if (!measured) continue;
                // One slot per device and round, filled in order. The vector holds exactly devices
                // * rounds entries, so a second measured pass would write past its end.
                cpu_ns_[samples_++] = ns;
                calls_ += calls;
            }
        }
        return true;
    }

    int failed(FILE* report) {
        std::fprintf(report, "a round failed: %s\n", failure_.c_str());
        return kChecksFailed;
    }

    Options options_;
    std::vector<vh::TcpEndpoint> endpoints_;
    // Declared before polled_, so it is destroyed after it: the devices made by the plugin are
    // gone before the library object is.
    host::PluginLibrary library_;
    std::shared_ptr<QRXController> controller_ = std::make_shared<QRXController>();
    // An empty JSON object unless --settings names a file; every device gets the same value.
    Json::Value settings_{Json::objectValue};
    std::vector<PolledDevice> polled_;
    scale::PluginCpuMeter meter_;
    std::vector<int64_t> cpu_ns_;
    std::size_t samples_ = 0;
    unsigned long calls_ = 0;
    long long device_heap_ = 0;
    long long link_heap_ = 0;
    std::string failure_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("One host process polling many simulated cabinets: memory and CPU per device",
                 "vova_scale_host");
    Options options;
    app.add_option("--devices", options.devices, "devices, one per endpoint on standard input")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--rounds", options.rounds, "measured rounds per device")
        ->check(CLI::Range(1u, 100000u));
    app.add_option("--warm-up", options.warm_up, "rounds per device before measuring")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--settings", options.settings, "the devices' JSON settings (default {})");
    app.add_option("--plugin", options.plugin, "the plugin to load");
    app.add_option("--most-heap-per-device", options.most_heap_per_device,
                   "fail when a further device adds more heap than this (bytes), or the heap "
                   "grows over the measured rounds");
    app.add_option("--most-resident-per-device", options.most_resident_per_device,
                   "fail when a further device adds more resident memory than this (bytes)");
    // Parsing comes before standard output is redirected, so the help text and usage errors still
    // reach the user.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    tool::catch_stop_signals();
    try {
        // Must come before ScaleRun is built, since its constructor loads the plugin, whose
        // console lines would otherwise mix with the report.
        FILE* report = report_stream();
        ScaleRun run(options, read_endpoints(options.devices));
        const int status = run.run(report);
        std::fclose(report);
        return status;
    } catch (const std::exception& e) {
        // Only descriptor 1 was redirected, so standard error still shows the message.
        std::cerr << "vova_scale_host: " << e.what() << std::endl;
        return kBadInput;
    }
}
