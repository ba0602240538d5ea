#pragma once
// The host's Modbus master on a real line: libmodbus over TCP or RTU.
//
// Every read has its own timeout and is retried; stale bytes are flushed
// before each request, and after an answer that timed out or came garbled
// the line is let settle first: whatever arrives until it has been quiet for
// one timeout (or `settle`) is discarded, so that a late answer (which over
// RTU carries nothing to tell it from the next one) is never taken for the
// next request; a gap is kept between the end of one exchange and the next
// request; after a link error the link is closed and opened again, no
// sooner than a backoff that doubles with each failed attempt. No call waits
// longer than the timeout (or the connect time-out) for the other side, and
// settling takes at most four quiet times. A stop signal cuts a pending
// read short (the read is then neither failed nor retried).
//
// Some failures retrying cannot mend: a host name that does not resolve, a
// serial device that is missing, is no tty, may not be opened or does not
// take the settings asked for (they are read back after opening). The link
// then says it is hopeless, with the reason in last_error().

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <modbus.h>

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

struct LinkSettings {
    int unit = 1;
    std::chrono::milliseconds timeout{1000};
    int retries = 2;
    std::chrono::milliseconds gap{0};
    // How long the line must have been quiet after an answer that timed out
    // or came garbled before the next request; 0: one timeout.
    std::chrono::milliseconds settle{0};
    std::chrono::milliseconds first_backoff{200};
    std::chrono::milliseconds longest_backoff{5000};
};

struct LinkCounters {
    unsigned long reads = 0;         // reads asked for
    unsigned long failed_reads = 0;  // reads that failed after every retry
    unsigned long retries = 0;       // repeated attempts
    unsigned long reconnects = 0;    // links opened again after a loss
};

class ModbusLink {
public:
    ModbusLink(const TcpEndpoint& endpoint, const LinkSettings& settings);
    ModbusLink(const SerialEndpoint& endpoint, const LinkSettings& settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Reads `count` holding registers from `start` into `words`. On failure
    // returns false and last_error() says why.
    bool read_registers(int start, int count, uint16_t* words);

    const std::string& last_error() const { return last_error_; }
    // True after a failure that retrying cannot mend.
    bool hopeless() const { return hopeless_; }
    const LinkCounters& counters() const { return counters_; }
    const std::string& description() const { return description_; }

private:
    enum class Outcome { kDone, kRefused, kLineError, kLinkError, kStopped };

    void configure();
    bool ensure_connected();
    bool connect_once();
    bool name_resolves();
    bool line_as_asked();
    void drop_link();
    Outcome attempt(int start, int count, uint16_t* words);
    void keep_gap();
    void let_line_settle();

    modbus_t* ctx_ = nullptr;
    LinkSettings settings_;
    std::string description_;
    std::optional<TcpEndpoint> tcp_;
    std::optional<SerialEndpoint> serial_;
    bool hopeless_ = false;
    bool connected_ = false;
    bool ever_connected_ = false;
    bool unsettled_ = false;  // an answer may still be on its way
    std::chrono::milliseconds backoff_{0};
    std::chrono::steady_clock::time_point next_connect_{};
    std::chrono::steady_clock::time_point last_exchange_end_{};
    std::string last_error_;
    LinkCounters counters_;
};

}  // namespace vh
