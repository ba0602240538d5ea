#pragma once
// The simulated unit's Modbus server: TCP on a chosen address, or RTU on a
// new pseudo-terminal whose other end a master opens like a serial port.
// Each request is answered by the cabinet; the server only frames.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <modbus.h>

#include "simulated_cabinet.h"

namespace sim {

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ModbusServer {
public:
    virtual ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Where a master reaches it: "HOST:PORT", or the pseudo-terminal's path.
    const std::string& endpoint() const { return endpoint_; }

    // Serves on a thread of its own until stop() (or destruction).
    void start();
    void stop();

    // Takes requests but answers none, like a unit that has hung.
    void set_silent(bool silent) { silent_ = silent; }
    // From the next read at register 100 (a round's first) on, answers
    // `read` - 1 reads and falls silent at the read numbered `read`: a unit
    // that hangs in the middle of a round.
    void fall_silent_at_read(int read) { silent_at_read_ = read; }
    unsigned long requests() const { return requests_; }

protected:
    explicit ModbusServer(SimulatedCabinet& cabinet);

    // Waits up to `wait_ms` for requests and answers those that came.
    virtual void serve_once(int wait_ms) = 0;
    // Answers one request received on `ctx`.
    void answer(modbus_t* ctx, const uint8_t* request, int length);

    std::string endpoint_;

private:
    void run();

    SimulatedCabinet& cabinet_;
    modbus_mapping_t* mapping_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> silent_at_read_{0};
    int reads_in_round_ = -1;  // counted only while falling silent is armed
    std::atomic<unsigned long> requests_{0};
    std::thread thread_;
};

// Listens on host:port (port 0: a free port, see endpoint()). Throws ServerError.
std::unique_ptr<ModbusServer> serve_tcp(SimulatedCabinet& cabinet, const std::string& host,
                                        int port);

// Opens a pseudo-terminal and serves unit `unit` on it. Throws ServerError.
std::unique_ptr<ModbusServer> serve_pty(SimulatedCabinet& cabinet, int unit);

}  // namespace sim
