#pragma once
// The simulated unit's Modbus server: TCP on a chosen address, or RTU on a
// new pseudo-terminal whose other end a master opens like a serial port, or
// RTU on a serial device. Each request is answered by the cabinet; the
// server only frames, and can trace every frame and, over RTU, pace its
// replies as the line would carry them.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include <modbus.h>

#include "fault_plan.h"
#include "frame_trace.h"
#include "simulated_cabinet.h"
#include "wire_timing.h"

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

    // Over RTU (a pseudo-terminal or a serial device), replies as a unit on a
    // line of this framing would: a request is taken to have crossed the
    // line in its characters' time, the reply begins after the frame silence
    // and each of its bytes goes out when the line would have carried it.
    // Without it, replies go out at once. Set before start().
    void pace_as(const tool::SerialFraming& framing);
    // Every frame received and sent, one line each. Set before start().
    void trace_to(std::ostream* out) { trace_ = tool::FrameTrace(out); }

    // Serves on a thread of its own until stop() (or destruction).
    void start();
    void stop();

    // Takes requests but answers none, like a unit that has hung.
    void set_silent(bool silent) { silent_ = silent; }
    // From the next read at register 100 (a round's first) on, answers
    // `read` - 1 reads and falls silent at the read numbered `read`: a unit
    // that hangs in the middle of a round.
    void fall_silent_at_read(int read) { silent_at_read_ = read; }
    // Serves several units on one line or port, each its own cabinet with
    // the faults of its own scenario, its rounds and reads counted from the
    // requests to it alone: once a unit is added, only the added units
    // answer (over RTU a request for another unit goes unanswered, as on a
    // shared line; over TCP it gets exception 0x0B, as from a gateway). Set
    // before start().
    void add_unit(int unit, SimulatedCabinet& cabinet);
    unsigned long requests() const { return requests_; }
    // Faults of the cabinet's scenario injected so far.
    unsigned long faults_injected() const { return faults_injected_; }

protected:
    explicit ModbusServer(SimulatedCabinet& cabinet);

    // Waits up to `wait_ms` for requests and answers those that came.
    virtual void serve_once(int wait_ms) = 0;
    // Answers one request received on `ctx`, whose first bytes were seen at
    // `arrived`. False when a fault asks for the connection to be closed
    // instead.
    bool answer(modbus_t* ctx, const uint8_t* request, int length,
                std::chrono::steady_clock::time_point arrived);
    // A connection is closed: replies kept back for it are dropped.
    void forget_replies_to(int fd);
    bool serves_units() const { return !units_.empty(); }

    std::string endpoint_;
    bool rtu_ = false;  // a serial line, real or a pseudo-terminal

private:
    void run();
    // Injects `fault` into the read; false: close the connection.
    bool inject(const Fault& fault, modbus_t* ctx, const uint8_t* request, int start, int count);
    // Sends a frame now, or paced as the line carries it.
    void transmit(int fd, const std::string& frame);
    // Sends the replies kept back whose time has come; returns the
    // milliseconds until the next one is due (at most `wait_ms`).
    int send_due_replies(int wait_ms);

    // A reply kept back to be sent late, while the server goes on serving.
    struct LateReply {
        std::chrono::steady_clock::time_point due;
        int fd;
        std::string frame;
    };

    // The cabinet answering `unit`, or none when the server serves others.
    SimulatedCabinet* cabinet_for(int unit);
    // The faults planned for `unit`'s cabinet, or none when it serves others.
    FaultPlan* faults_for(int unit);

    // A unit added to the server: its cabinet and that cabinet's faults.
    struct Unit {
        SimulatedCabinet* cabinet;
        FaultPlan faults;  // used by the serving thread only
    };

    SimulatedCabinet& cabinet_;
    std::map<int, Unit> units_;  // empty: cabinet_ answers every unit
    bool paced_ = false;
    tool::SerialFraming framing_;
    tool::FrameTrace trace_;
    // When the line may carry the next byte: after the last reply and its
    // frame silence (paced only).
    std::chrono::steady_clock::time_point line_free_{};
    // When the request being answered has crossed the line (paced only).
    std::chrono::steady_clock::time_point request_end_{};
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

// Opens the serial device `device` with this framing and serves unit `unit`
// on it. Throws ServerError.
std::unique_ptr<ModbusServer> serve_serial(SimulatedCabinet& cabinet, int unit,
                                           const std::string& device,
                                           const tool::SerialFraming& framing);

}  // namespace sim
