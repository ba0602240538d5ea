/*
 * Carries out a run's preparations without running: it loads the plugin, makes the device, looks
 * at the line and the output paths, then prints what it found. The list of reads comes from the
 * device itself, which is taken through a round answered in memory. Printing starts after these
 * steps, so an error thrown by one of them leaves the output empty.
 */
#include "check_command.h"

#include <json/value.h>

#include <cstdio>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "device_reads.h"
#include "host_standin/device_access.h"
#include "exit_status.h"
#include "json_file.h"
#include "line/modbus_link.h"
#include "open_device.h"
#include "output_paths.h"
#include "run_command.h"
#include "plugin_lines.h"
#include "settings_check.h"
#include "start_faults.h"

namespace vh {

namespace {

using tool::InputError;

// One decimal is kept: 1234567 ns reads "1.2 ms".
std::string milliseconds(std::chrono::nanoseconds d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(d.count()) / 1e6);
    return text;
}

}  // namespace

// The run's own checks, in the run's order (run_polling): the settings,
// the device, the line, the output paths.
int check_setup(const RunOptions& options, const OutputSettings& outputs, std::ostream& out) {
    // The command line's cabinet as a run sees it: a site of one.
    const Site site = one_cabinet_site(options, outputs);
    // The plugin's own console lines go to standard error meanwhile, so
    // that standard output holds the check alone.
    const PluginLinesAside aside(std::cerr.rdbuf());
    const std::string plugin = plugin_path(options.plugin, site.plugin);
    // Declared before the device made from it, so it is destroyed after the device.
    const std::unique_ptr<host::PluginLibrary> library = load_plugin(plugin);
    const CabinetDevice made = make_device(site, site.cabinets.front(), *library, plugin);
    SPModbus& device = *made.device;
    LineAtStart at_start;
    // A simulated cabinet needs no outside endpoint, so the line is not examined with --simulate,
    // even when a serial device is named.
    if (!options.simulate) {
        if (options.tcp) tcp_endpoint_at_start(*options.tcp);
        if (options.serial) at_start = serial_line_at_start(options.serial->device);
    }
    const OutputFindings found = check_output_paths(outputs);

    LinkSettings link = options.link;
    // The unit settled while making the device replaces the one in the options, so the description
    // and the report name the unit a run would address.
    link.unit = made.id.unit;
    std::string line = "none given (--simulate, --tcp or --serial)";
    // The links are temporaries, built for their description and for the constructor's own checks;
    // its invalid_argument becomes an InputError.
    try {
        if (options.tcp) line = ModbusLink(*options.tcp, link).description();
        if (options.serial && !options.simulate)
            line = ModbusLink(*options.serial, link).description() +
                   (at_start.there ? "" : " (" + at_start.fault + "; a run waits for it)");
    } catch (const std::invalid_argument& e) {
        throw InputError(e.what());
    }
    // Set last, so it wins over a description made from the TCP options.
    if (options.simulate) line = "a simulated cabinet in process, over a pseudo-terminal (RTU)";

    // This drives the real device object through a round of zeros, so its state afterwards is not
    // that of a fresh device.
    const auto reads = reads_of_a_round(device);
    int registers = 0;
    for (const auto& read : reads) registers += read.count;

    out << "plugin: " << plugin << "\n"
        << "device: " << device.DeviceType() << ", data id " << device.DataId() << "\n"
        << "settings: "
        << (options.settings.empty() ? std::string("{} (none given)") : options.settings) << "\n"
        << "unit: " << link.unit
        << (options.unit ? " (--unit)" : " (the settings' modbusSetting.slave, else 1)") << "\n"
        << "link: " << line << "\n"
        << "timeout " << link.timeout.count() << " ms, retries " << link.retries << ", gap "
        << link.gap.count() << " ms\n";
    if (!found.history_unfinished.empty())
        out << "history: " << found.history_unfinished << "; a run rolls it back at its start\n";
    // The wire time depends on serial framing, so it is left out for TCP and for the simulation.
    if (options.serial && !options.simulate) {
        const WireTime wire = wire_time(*options.serial, reads);
        out << "the line's least time a round: " << milliseconds(wire.took)
            << " (" << wire.bytes << " bytes and " << wire.silences << " frame silences)\n";
    }
    out << "a round polls " << reads.size() << " reads, " << registers << " holding registers:\n";
    // Reads are numbered from 1 and the range includes its last register: start 100 with count 44
    // prints 100-143.
    for (std::size_t i = 0; i < reads.size(); ++i)
        out << "  read " << i + 1 << ": start " << reads[i].start << ", count " << reads[i].count
            << " (" << reads[i].start << "-" << reads[i].start + reads[i].count - 1 << ")\n";
    out.flush();
    return kExitDone;
}

}  // namespace vh
