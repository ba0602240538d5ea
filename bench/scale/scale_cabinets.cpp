// vova_scale_cabinets: N simulated cabinets in one process, each a Modbus
// TCP server of its own on 127.0.0.1, for the scale run's host to poll.
//
//   vova_scale_cabinets 64 | vova_scale_host --devices 64
//
// Prints each cabinet's endpoint ("127.0.0.1:PORT", one a line), then serves
// until whoever reads its standard output has gone, a stop signal comes, or
// --seconds have passed.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "modbus_server.h"
#include "simulated_cabinet.h"
#include "stop_signal.h"

namespace {

// True once the reading end of standard output is closed (a pipe's reader
// exited); a terminal or a file never closes.
bool reader_gone(int wait_ms) {
    pollfd out{STDOUT_FILENO, 0, 0};
    return poll(&out, 1, wait_ms) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Simulated cabinets on loopback Modbus TCP, one port each", "vova_scale_cabinets");
    unsigned count = 1;
    unsigned seconds = 900;
    app.add_option("count", count, "how many cabinets")->required()->check(CLI::Range(1u, 1024u));
    app.add_option("--seconds", seconds, "serve at most this long")->check(CLI::Range(1u, 86400u));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    tool::catch_stop_signals();

    std::vector<std::unique_ptr<sim::SimulatedCabinet>> cabinets;
    std::vector<std::unique_ptr<sim::ModbusServer>> servers;
    try {
        for (unsigned i = 0; i < count; ++i) {
            cabinets.push_back(std::make_unique<sim::SimulatedCabinet>());
            servers.push_back(sim::serve_tcp(*cabinets.back(), "127.0.0.1", 0));
            servers.back()->start();
        }
    } catch (const sim::ServerError& e) {
        std::cerr << "vova_scale_cabinets: " << e.what() << std::endl;
        return 1;
    }
    for (const auto& server : servers) std::printf("%s\n", server->endpoint().c_str());
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!tool::stop_requested() && std::chrono::steady_clock::now() < deadline)
        if (reader_gone(200)) break;
    for (const auto& server : servers) server->stop();
    return 0;
}
