#pragma once
// A Modbus TCP slave on loopback whose replies come from a script: each
// request it receives is answered with the next reply the script makes, be
// it a right answer, a refusal, a reply of the wrong size, a broken header,
// raw bytes or no reply at all (the connection hung up).
//
// It serves on a thread of its own from start() to stop(), one connection at
// a time. A reply that a master would find cut short is followed by hanging
// up, so that the master learns of it at once instead of after its time-out:
// runs are quick and do not depend on timing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// out in separate writes of that many bytes instead.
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
    ScriptedSlave();  // listens on 127.0.0.1, a free port
    ~ScriptedSlave();
    ScriptedSlave(const ScriptedSlave&) = delete;
    ScriptedSlave& operator=(const ScriptedSlave&) = delete;

    int port() const { return port_; }

    void start(Script script);
    // Ends the thread, closes its connection and any not yet accepted.
    void stop();

    // The reads received so far, in order.
    std::vector<ReceivedRead> received() const;

private:
    void run();
    void serve_request(int& client);
    void hang_up(int& client);
    void drop_pending_connections();

    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // stop() writes to wake_[1]
    Script script_;
    bool script_ended_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRead> received_;
};

// How many bytes a Modbus TCP master reads as the reply `bytes` begins: the
// header and function code, then what the function code says follows.
// Returns 0 while `bytes` is too short to tell.
std::size_t reply_length_read_by_master(const std::string& bytes);

}  // namespace fuzz
