#pragma once
// Where the cabinet is reached (over TCP or a serial line), how a Modbus
// link to it is driven, and what the link counts. Without libmodbus, so that
// whatever only reads the counters or the settings does not need it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vh {

struct TcpEndpoint {
    std::string host;
    int port = 502;
};

struct SerialEndpoint {
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
};

// A peer spoken to as over Modbus TCP, through a stream socket its caller
// opens (one end of a socketpair): how tests and the fuzz targets give the
// link a cabinet that answers in the caller's own thread, with no network
// and no thread between the two.
struct StreamEndpoint {
    // A connected stream socket the link then owns; -1 with errno set when
    // there is none. Called for each connection the link opens.
    std::function<int()> open;
    // Called once each request is written, before its reply is read.
    std::function<void()> request_written;
};

struct LinkSettings {
    int unit = 1;
    std::chrono::milliseconds timeout{1000};
    int retries = 2;
    std::chrono::milliseconds gap{0};
    // How long the line must have been quiet after an answer that timed out
    // or came garbled before the next request; 0: one timeout.
    std::chrono::microseconds settle{0};
    std::chrono::milliseconds first_backoff{200};
    std::chrono::milliseconds longest_backoff{5000};
    // Each request and reply frame, when given.
    std::ostream* trace = nullptr;
};

struct LinkCounters {
    unsigned long reads = 0;         // reads asked for
    unsigned long failed_reads = 0;  // reads that failed after every retry
    unsigned long retries = 0;       // repeated attempts
    unsigned long reconnects = 0;    // links opened again after a loss
};

// One read of a round as the cabinet answered it: its first register and
// the registers it returned.
struct RegisterRead {
    int start = 0;
    std::vector<uint16_t> words;
};

}  // namespace vh
