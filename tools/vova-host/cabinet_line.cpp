/*
 * Builds the line to the cabinet in two steps: the simulated cabinet if one is asked for, then the
 * link, which may need the simulation's endpoint. Set-up errors of either kind are turned into
 * tool::InputError, so callers handle one type.
 */
#include "cabinet_line.h"

#include "json_file.h"
#include "scenario.h"

namespace vh {

namespace {

std::unique_ptr<Simulation> start_simulation(const RunOptions& options, int unit,
                                           ConsoleReport& console) {
    if (!options.simulate) return nullptr;
    const sim::Scenario scenario =
        options.scenario.empty() ? sim::Scenario() : sim::load_scenario(options.scenario);
    std::unique_ptr<Simulation> simulation;
    try {
        simulation = std::make_unique<Simulation>(scenario, unit);
    } catch (const sim::ServerError& e) {
        throw tool::InputError(std::string("--simulate: ") + e.what());
    }
    console.note("vova-host: simulated cabinet on " + simulation->server->endpoint());
    return simulation;
}

std::unique_ptr<ModbusLink> open_link(const RunOptions& options, const LinkSettings& settings,
                                      const Simulation* simulation) {
    try {
        if (options.tcp) return std::make_unique<ModbusLink>(*options.tcp, settings);
        SerialEndpoint line = *options.serial;
        // The simulation's endpoint replaces the device name alone; baud rate, parity and the
        // other serial options stay as given. Without --tcp, options.serial must hold a value
        // here.
        if (simulation != nullptr) line.device = simulation->server->endpoint();
        return std::make_unique<ModbusLink>(line, settings);
    } catch (const std::invalid_argument& e) {
        throw tool::InputError(e.what());
    }
}

}  // namespace

CabinetLine open_cabinet_line(const RunOptions& options, const LinkSettings& settings,
                              ConsoleReport& console) {
    CabinetLine line;
    // The order matters: the link is given the endpoint of a server that is already started.
    line.simulation = start_simulation(options, settings.unit, console);
    line.link = open_link(options, settings, line.simulation.get());
    return line;
}

}  // namespace vh
