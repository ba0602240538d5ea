// vova-sim: a simulated cabinet monitoring unit on Modbus TCP or on a
// pseudo-terminal (RTU), serving until SIGINT or SIGTERM.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "json_file.h"
#include "modbus_server.h"
#include "scenario.h"
#include "simulated_cabinet.h"
#include "stop_signal.h"

namespace {

constexpr int kBadInput = 2;

struct TcpAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "[HOST:]PORT"
TcpAddress tcp_address(const std::string& text) {
    TcpAddress address;
    std::string port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::size_t used = 0;
    try {
        address.port = std::stoi(port, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (port.empty() || used != port.size() || address.port < 0 || address.port > 65535 ||
        address.host.empty())
        throw tool::InputError("--tcp: \"" + text + "\" is not [HOST:]PORT");
    return address;
}

int fail(const std::string& message) {
    std::cerr << "vova-sim: " << message << std::endl;
    return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("A simulated cabinet monitoring unit, answering Modbus reads", "vova-sim");
    std::string tcp;
    bool pty = false;
    std::string scenario_path;
    int unit = 1;
    auto* tcp_option =
        app.add_option("--tcp", tcp, "serve Modbus TCP on [HOST:]PORT (port 0: any free port)");
    auto* pty_option = app.add_flag("--pty", pty, "serve Modbus RTU on a new pseudo-terminal");
    tcp_option->excludes(pty_option);
    app.add_option("--scenario", scenario_path, "JSON file setting register values");
    app.add_option("--unit", unit, "RTU unit address")->check(CLI::Range(1, 247));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    if (tcp.empty() && !pty) return fail("give --tcp [HOST:]PORT or --pty");

    try {
        const sim::Scenario scenario =
            scenario_path.empty() ? sim::Scenario() : sim::load_scenario(scenario_path);
        sim::SimulatedCabinet cabinet(scenario);
        std::unique_ptr<sim::ModbusServer> server;
        if (pty) {
            server = sim::serve_pty(cabinet, unit);
            std::cout << "vova-sim: Modbus RTU on " << server->endpoint() << ", unit " << unit
                      << std::endl;
        } else {
            const TcpAddress address = tcp_address(tcp);
            server = sim::serve_tcp(cabinet, address.host, address.port);
            std::cout << "vova-sim: Modbus TCP on " << server->endpoint() << std::endl;
        }
        if (!scenario.faults.empty())
            std::cout << "vova-sim: " << scenario.faults.size() << " faults planned" << std::endl;
        tool::catch_stop_signals();
        server->start();
        while (tool::sleep_unless_stopped(std::chrono::seconds(1))) {
        }
        server->stop();
        std::cout << "vova-sim: stopped after " << cabinet.rounds() << " rounds, "
                  << server->requests() << " requests";
        if (!scenario.faults.empty())
            std::cout << ", " << server->faults_injected() << " faults injected";
        std::cout << std::endl;
        return 0;
    } catch (const tool::InputError& e) {
        return fail(e.what());
    } catch (const sim::ServerError& e) {
        return fail(e.what());
    }
}
