#pragma once
// The simulated cabinet of --simulate (tools/vova-sim), served in process
// over a pseudo-terminal that the run's serial link opens.

#include <memory>

#include "modbus_server.h"
#include "simulated_cabinet.h"

namespace vh {

struct Simulation {
    sim::SimulatedCabinet cabinet;
    std::unique_ptr<sim::ModbusServer> server;

    Simulation(const sim::Scenario& scenario, int unit)
        : cabinet(scenario), server(sim::serve_pty(cabinet, unit)) {
        server->start();
    }
};

}  // namespace vh
