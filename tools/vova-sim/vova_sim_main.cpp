// vova-sim: a simulated cabinet monitoring unit on Modbus TCP, on a
// pseudo-terminal or on a serial device (RTU), serving until SIGINT or
// SIGTERM. Over RTU its replies take the time the line would give them.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>
#include <vector>
#include <string>

#include "json_file.h"
#include "modbus_server.h"
#include "number_options.h"
#include "scenario.h"
#include "simulated_cabinet.h"
#include "stop_signal.h"

namespace {

// Exit status for every failure main reports, server errors included; a normal stop or a request
// for help or version exits with 0.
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
    // stoi stops at the first character that is no digit, so `used` shows whether it took the
    // whole text: for "80x" it is 2 against a size of 3.
    std::size_t used = 0;
    try {
        address.port = std::stoi(port, &used);
    } catch (const std::exception&) {
        // The port is still 0 here, which is a valid choice, so only `used` can carry the failure
        // to the test below.
        used = 0;
    }
    // The empty port needs its own test: for "host:" both `used` and the size are 0 and would
    // match. ":502" is refused for its empty host.
    if (port.empty() || used != port.size() || address.port < 0 || address.port > 65535 ||
        address.host.empty())
        throw tool::InputError("--tcp: \"" + text + "\" is not [HOST:]PORT");
    return address;
}

// Returns the status instead of exiting, so that main's return destroys its locals as usual.
int fail(const std::string& message) {
    std::cerr << "vova-sim: " << message << std::endl;
    return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("A simulated cabinet monitoring unit, answering Modbus reads", "vova-sim");
    app.set_version_flag("--version", "vova-sim " VOVA_VERSION, "print the version and exit");
    std::string tcp;
    bool pty = false;
    std::string serial;
    tool::SerialFraming framing;
    std::string parity = "N";
    bool no_pacing = false;
    bool trace = false;
    std::vector<std::string> scenario_paths;
    std::vector<int> units;
    auto* tcp_option =
        app.add_option("--tcp", tcp, "serve Modbus TCP on [HOST:]PORT (port 0: any free port)");
    auto* pty_option = app.add_flag("--pty", pty, "serve Modbus RTU on a new pseudo-terminal");
    auto* serial_option =
        app.add_option("--serial", serial, "serve Modbus RTU on this serial device");
    // At most one of the three transports can be given; that at least one is given is checked
    // after parsing.
    tcp_option->excludes(pty_option)->excludes(serial_option);
    pty_option->excludes(serial_option);
    auto* baud =
        app.add_option("--baud", framing.baud, "serial speed (over RTU, the pace of replies)")
            ->capture_default_str()
            ->check(tool::whole_number(50, 4000000));
    auto* parity_option = app.add_option("--parity", parity, "serial parity: N, E or O")
                              ->capture_default_str()
                              ->check(CLI::IsMember({"N", "E", "O"}));
    auto* data_bits = app.add_option("--data-bits", framing.data_bits, "serial data bits")
                          ->capture_default_str()
                          ->check(CLI::IsMember({5, 6, 7, 8}));
    auto* stop_bits = app.add_option("--stop-bits", framing.stop_bits, "serial stop bits")
                          ->capture_default_str()
                          ->check(CLI::IsMember({1, 2}));
    auto* no_pacing_option = app.add_flag("--no-pacing", no_pacing,
                                          "over RTU, reply at once instead of at the line's pace");
    // These options shape only a serial line, so giving one together with --tcp is a parse error.
    for (auto* option : {baud, parity_option, data_bits, stop_bits, no_pacing_option})
        option->excludes(tcp_option);
    app.add_flag("-v,--trace", trace, "show every frame received and sent on standard error");
    // expected(1) makes each --scenario take a single value, and take_all gathers the repeats in
    // the order given, which later pairs them with the units.
    app.add_option("--scenario", scenario_paths,
                   "JSON file setting register values; repeated, one for each --unit in turn")
        ->expected(1)
        ->take_all();
    app.add_option("--unit", units,
                   "the unit address served (RTU; default 1); repeated, several cabinets on one "
                   "line or port, each answering only at its own unit")
        ->expected(1)
        ->take_all()
        ->check(tool::whole_number(1, 247));
    // Help and version requests are subclasses of ParseError, so they must be caught before it or
    // they would end as bad input.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << std::endl;
        return 0;
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    if (tcp.empty() && !pty && serial.empty())
        return fail("give --tcp [HOST:]PORT, --pty or --serial DEVICE");
    // The IsMember check leaves exactly one letter, so the first character always exists.
    framing.parity = parity[0];
    const bool many = units.size() > 1;
    // From here on there is at least one unit, which front() and the loops below rely on.
    if (units.empty()) units.push_back(1);
    if (scenario_paths.size() > 1 && scenario_paths.size() != units.size())
        return fail("give one --scenario, or one for each --unit (" +
                    std::to_string(units.size()) + ")");
    // Compares each unit with those before it: for 3, 5, 3 the third matches the first and is
    // refused.
    for (std::size_t i = 0; i < units.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (units[i] == units[j])
                return fail("--unit " + std::to_string(units[i]) + " given twice");
    const int unit = units.front();

    try {
        // One cabinet for each unit, each with its scenario (or the one given).
        std::vector<sim::Scenario> scenarios;
        for (std::size_t i = 0; i < units.size(); ++i) {
            // With units 1, 2, 3 and one path, all three load that same file; with three paths,
            // unit 2 gets the second. With none, each gets a default scenario.
            const std::string path = scenario_paths.empty()       ? std::string()
                                     : scenario_paths.size() == 1 ? scenario_paths[0]
                                                                  : scenario_paths[i];
            scenarios.push_back(path.empty() ? sim::Scenario() : sim::load_scenario(path));
            if (!tcp.empty())
                for (const sim::Fault& fault : scenarios.back().faults)
                    if (fault.kind == sim::FaultKind::kBadCrc)
                        return fail(path + ": a bad_crc fault never fires over TCP, whose "
                                           "frames carry no CRC");
        }
        // A cabinet holds a mutex and so can't be copied or moved. The list builds each in place
        // and keeps its address stable for the references handed to the server, and it is declared
        // before the server so that it outlives it.
        std::list<sim::SimulatedCabinet> cabinets;
        for (const sim::Scenario& each : scenarios) cabinets.emplace_back(each);
        sim::SimulatedCabinet& cabinet = cabinets.front();
        std::unique_ptr<sim::ModbusServer> server;
        if (pty || !serial.empty()) {
            server = pty ? sim::serve_pty(cabinet, unit)
                         : sim::serve_serial(cabinet, unit, serial, framing);
            // The pseudo-terminal is opened without the framing, so there the speed and bits count
            // only for this pacing and the message below.
            if (!no_pacing) server->pace_as(framing);
            std::cout << "vova-sim: Modbus RTU on " << server->endpoint() << ", unit " << unit
                      << ", "
                      << (no_pacing ? std::string("replies at once")
                                    : "paced at " + std::to_string(framing.baud) + " baud " +
                                          std::to_string(framing.data_bits) + parity +
                                          std::to_string(framing.stop_bits))
                      << std::endl;
        } else {
            const TcpAddress address = tcp_address(tcp);
            server = sim::serve_tcp(cabinet, address.host, address.port);
            std::cout << "vova-sim: Modbus TCP on " << server->endpoint() << std::endl;
        }
        if (many) {
            // Cabinets were built in the order of `units`, so stepping through both together gives
            // each unit its own.
            auto each = cabinets.begin();
            std::cout << "vova-sim: units";
            for (const int served : units) {
                server->add_unit(served, *each++);
                std::cout << " " << served;
            }
            std::cout << ", each its own cabinet" << std::endl;
        }
        // Counts scenario entries, not firings: an entry without "times" hits every retry too, so
        // the injected count at the end can be higher.
        std::size_t planned = 0;  // every unit's own
        for (const sim::Scenario& each : scenarios) planned += each.faults.size();
        if (planned > 0)
            std::cout << "vova-sim: " << planned << " faults planned" << std::endl;
        if (trace) server->trace_to(&std::cerr);
        // Installed before the server starts, so that a stop signal arriving early still leads to
        // the orderly stop and summary below.
        tool::catch_stop_signals();
        server->start();
        while (tool::sleep_unless_stopped(std::chrono::seconds(1))) {
        }
        server->stop();
        // Each cabinet counts its own rounds, so two cabinets polled 10 times each add up to 20;
        // the sum is taken once the server has been stopped.
        unsigned long rounds = 0;
        for (const sim::SimulatedCabinet& each : cabinets)
            rounds += static_cast<unsigned long>(each.rounds());
        std::cout << "vova-sim: stopped after " << rounds << " rounds, "
                  << server->requests() << " requests";
        if (planned > 0) std::cout << ", " << server->faults_injected() << " faults injected";
        std::cout << std::endl;
        return 0;
    } catch (const tool::InputError& e) {
        return fail(e.what());
    } catch (const sim::ServerError& e) {
        return fail(e.what());
    }
}
