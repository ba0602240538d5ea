#pragma once
// The line to the cabinet the options name: over TCP, over a serial
// device, or to the simulated cabinet of --simulate (tools/vova-sim),
// served in process over a pseudo-terminal that the serial link opens.

#include <memory>
#include <optional>

#include "line/modbus_link.h"
#include "modbus_server.h"
#include "options.h"
#include "simulated_cabinet.h"

namespace vh {

// The simulated cabinet of --simulate, served over a pseudo-terminal.
struct Simulation {
    sim::SimulatedCabinet cabinet;
    std::unique_ptr<sim::ModbusServer> server;

    Simulation(const sim::Scenario& scenario, int unit)
        : cabinet(scenario), server(sim::serve_pty(cabinet, unit)) {
        server->start();
    }
};

struct CabinetLine {
    std::unique_ptr<Simulation> simulation;  // with --simulate
    std::unique_ptr<ModbusLink> link;
};

// The simulation, when --simulate asks for one, is started and told; throws
// tool::InputError when the simulation or the link cannot be set up.
CabinetLine open_cabinet_line(const RunOptions& options, const LinkSettings& settings,
                              ConsoleReport& console);

}  // namespace vh
