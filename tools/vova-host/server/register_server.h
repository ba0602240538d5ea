#pragma once
// vova-host's Modbus TCP server (--modbus-server): other masters (a SCADA
// system, a commissioning laptop, a second gateway) read the cabinets
// through it, each at its unit id, from the registers of its last round
// (register_table.h), never on the line. Read-only: function 3 alone is
// answered (modbus_requests.h says what gets which exception).
//
// One thread of its own, polling its sockets. At most kMaxConnections are
// open, and one client address holds at most kConnectionsPerAddress of them
// (an IPv6 address counted by its /64); a connection over either bound is
// closed at once. A connection that sends nothing whole for `idle` is
// closed, as is one that stops reading its replies for as long. Replies go
// out in the order the requests came; while one waits to be sent, no more
// is read from that connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace vh {

class RegisterTable;

// Where --modbus-server listens: "[ADDR:]PORT", "[IPv6]:PORT"; the address
// 127.0.0.1 unless given. Throws tool::InputError naming `option`.
struct ServerEndpoint {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
};
ServerEndpoint parse_server_endpoint(const std::string& text, const std::string& option);

class RegisterServer {
public:
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kConnectionsPerAddress = 16;
    static constexpr std::chrono::seconds kIdle{60};

    struct Figures {
        uint64_t connections = 0;          // accepted and served
        uint64_t connections_refused = 0;  // over a bound, closed at once
        uint64_t answered = 0;             // requests answered with registers
        uint64_t exceptions = 0;           // requests answered with an exception
        uint64_t closed_bad = 0;           // connections closed for a frame not Modbus TCP
    };

    // Listens at once; throws std::runtime_error naming the address when it
    // cannot.
    RegisterServer(const RegisterTable& table, const ServerEndpoint& endpoint,
                   std::chrono::milliseconds idle = kIdle);
    ~RegisterServer();
    RegisterServer(const RegisterServer&) = delete;
    RegisterServer& operator=(const RegisterServer&) = delete;

    // "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) with the port bound.
    std::string endpoint() const { return endpoint_; }
    bool every_address() const { return every_address_; }
    Figures figures() const;

private:
    void serve();

    const RegisterTable& table_;
    std::chrono::milliseconds idle_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::string endpoint_;
    bool every_address_ = false;
    std::atomic<uint64_t> connections_{0};
    std::atomic<uint64_t> connections_refused_{0};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> exceptions_{0};
    std::atomic<uint64_t> closed_bad_{0};
    std::thread thread_;
};

}  // namespace vh
