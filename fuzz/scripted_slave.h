#pragma once
// A Modbus TCP slave whose replies come from a script: each request it
// receives is answered with the next reply the script makes, be it a right
// answer, a refusal, a reply of the wrong size, a broken header, raw bytes
// or no reply at all (the connection hung up).
//
// The link reaches it through a stream socket carried in memory
// (MemorySocket), one connection at a time, and it answers in the link's own
// thread as soon as a request has been written, before the link reads: no
// kernel, no thread. A reply made to go out in small writes is written as
// that many writes, each of which the link reads as a part of its own, so
// that the link finds it arriving in parts. A reply that a master would find
// cut short is followed by hanging up, so that the master learns of it at
// once instead of after its time-out: runs are quick and do not depend on
// timing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line/link_settings.h"
#include "memory_socket.h"

namespace fuzz {

// What the slave received: a read of holding registers.
struct ReceivedRead {
    int start;
    int count;
};

// The request being answered, as the script sees it.
struct Request {
    uint16_t transaction;
    uint8_t unit;
    uint8_t function;
    int start;
    int count;
};

// What to send: bytes (may be empty, may hold more than one frame), then
// whether to hang up. The bytes go out in one write, so a master finds all
// of them waiting once it sees the first; `pieces`: when above zero, they go
// out in separate writes of that many bytes instead, each read apart.
struct Reply {
    std::string bytes;
    bool hang_up = false;
    std::size_t pieces = 0;
};

// Makes the reply to a request; false when the script has ended (every
// later request and connection is hung up at once).
using Script = std::function<bool(const Request&, Reply&)>;

class ScriptedSlave {
public:
    ScriptedSlave() = default;
    ScriptedSlave(const ScriptedSlave&) = delete;
    ScriptedSlave& operator=(const ScriptedSlave&) = delete;

    // How a link (vh::ModbusLink) reaches this slave.
    vh::StreamEndpoint endpoint();

    void start(Script script);
    // Hangs up its connection.
    void stop() { socket_.hang_up(); }

    // The reads received since start(), in order.
    const std::vector<ReceivedRead>& received() const { return received_; }

private:
    int open_connection();
    void serve_request();

    MemorySocket socket_;
    Script script_;
    bool script_ended_ = false;
    std::vector<ReceivedRead> received_;
};

// How many bytes a Modbus TCP master reads as the reply `bytes` begins: the
// header and function code, then what the function code says follows.
// Returns 0 while `bytes` is too short to tell.
std::size_t reply_length_read_by_master(const std::string& bytes);

}  // namespace fuzz
