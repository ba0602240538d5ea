#pragma once
// The simulated unit's Modbus server: TCP on a chosen address, or RTU on a
// new pseudo-terminal whose other end a master opens like a serial port.
// Each request is answered by the cabinet; the server only frames.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <modbus.h>

#include "fault_plan.h"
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
    // Faults of the cabinet's scenario injected so far.
    unsigned long faults_injected() const { return faults_injected_; }

protected:
    explicit ModbusServer(SimulatedCabinet& cabinet);

    // Waits up to `wait_ms` for requests and answers those that came.
    virtual void serve_once(int wait_ms) = 0;
    // Answers one request received on `ctx`. False when a fault asks for
    // the connection to be closed instead.
    bool answer(modbus_t* ctx, const uint8_t* request, int length);
    // A connection is closed: replies kept back for it are dropped.
    void forget_replies_to(int fd);

    std::string endpoint_;

private:
    void run();
    // Injects `fault` into the read; false: close the connection.
    bool inject(const Fault& fault, modbus_t* ctx, const uint8_t* request, int length, int start,
                int count);
    void fill_mapping(int start, const std::vector<uint16_t>& words);
    // Sends the replies kept back whose time has come; returns the
    // milliseconds until the next one is due (at most `wait_ms`).
    int send_due_replies(int wait_ms);

    // A reply kept back to be sent late, while the server goes on serving.
    struct LateReply {
        std::chrono::steady_clock::time_point due;
        int fd;
        std::string frame;
    };

    SimulatedCabinet& cabinet_;
    modbus_mapping_t* mapping_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> silent_at_read_{0};
    int reads_in_round_ = -1;  // counted only while falling silent is armed
    std::atomic<unsigned long> requests_{0};
    FaultPlan faults_;             // used by the serving thread only
    std::vector<LateReply> late_;  // likewise
    std::atomic<unsigned long> faults_injected_{0};
    std::thread thread_;
};

// Listens on host:port (port 0: a free port, see endpoint()). Throws ServerError.
std::unique_ptr<ModbusServer> serve_tcp(SimulatedCabinet& cabinet, const std::string& host,
                                        int port);

// Opens a pseudo-terminal and serves unit `unit` on it. Throws ServerError.
std::unique_ptr<ModbusServer> serve_pty(SimulatedCabinet& cabinet, int unit);

}  // namespace sim
