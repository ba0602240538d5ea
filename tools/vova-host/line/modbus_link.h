#pragma once
// The host's Modbus master on a real line: libmodbus over TCP or RTU.
//
// Every read has its own timeout and is retried; stale bytes are flushed
// before each request, and after an answer that timed out or came garbled
// the line is let settle first: whatever arrives until it has been quiet for
// one timeout (or `settle`) is discarded, so that a late answer (which over
// RTU carries nothing to tell it from the next one) is never taken for the
// next request; a gap is kept between the end of one exchange and the next
// request (over RTU at least the line's frame silence, 3.5 characters);
// after a link error the link is closed and opened again, no sooner than a
// backoff that doubles with each failed attempt. Requests and replies are
// framed here, so that each frame can be traced as it went on the line. No call waits
// longer than the timeout (or the connect time-out) for the other side, and
// settling takes at most four quiet times. A stop signal cuts a pending
// read short (the read is then neither failed nor retried).
//
// Some failures retrying cannot mend: a host name that does not resolve, a
// serial device that is no tty, may not be opened or does not take the
// settings asked for (they are read back after opening). The link
// then says it is hopeless, with the reason in last_error().

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <modbus.h>

#include "frame_trace.h"
#include "line/link_settings.h"
#include "line/serial_lock.h"

namespace vh {

class ModbusLink {
public:
    ModbusLink(const TcpEndpoint& endpoint, const LinkSettings& settings);
    ModbusLink(const SerialEndpoint& endpoint, const LinkSettings& settings);
    ModbusLink(const StreamEndpoint& endpoint, const LinkSettings& settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Reads `count` holding registers from `start` into `words`. On failure
    // returns false and last_error() says why.
    bool read_registers(int start, int count, uint16_t* words);

    // The unit the next reads go to: a shared line's cabinets each in turn.
    void set_unit(int unit);
    // A site's line: its frames traced under its name and the unit asked.
    void name_trace(const std::string& line);
    int unit() const { return settings_.unit; }
    std::chrono::milliseconds timeout() const { return settings_.timeout; }

    const std::string& last_error() const { return last_error_; }
    // True after a failure that retrying cannot mend.
    bool hopeless() const { return hopeless_; }
    const LinkCounters& counters() const { return counters_; }
    const std::string& description() const { return description_; }
    // The time spent letting the line settle, all told: the quiet owed to
    // an exchange that went wrong, waited out before the next one, whoever
    // that one is for.
    std::chrono::steady_clock::duration settling() const { return settling_; }

private:
    enum class Outcome { kDone, kRefused, kLineError, kLinkError, kStopped };

    void configure();
    bool ensure_connected();
    bool connect_once();
    bool name_resolves();
    bool line_as_asked();
    void drop_link();
    Outcome attempt(int start, int count, uint16_t* words);
    std::string request_frame(int start, int count);
    // The registers of a reply to `request`, or -1 with errno set as
    // libmodbus sets it for the same fault.
    int take_reply(const std::string& request, const uint8_t* reply, int length, int count,
                   uint16_t* words) const;
    void keep_gap();
    void let_line_settle();

    modbus_t* ctx_ = nullptr;
    LinkSettings settings_;
    std::string description_;
    bool rtu_ = false;
    std::chrono::nanoseconds frame_silence_{0};  // kept before each RTU request
    uint16_t transaction_ = 0;                   // TCP
    tool::FrameTrace trace_;
    std::string trace_name_;  // a site's line name; empty: frames traced untagged
    std::optional<TcpEndpoint> tcp_;
    std::optional<SerialEndpoint> serial_;
    std::optional<StreamEndpoint> stream_;
    std::unique_ptr<SerialLock> lock_;  // from construction on; made anew for a new device
    bool hopeless_ = false;
    bool connected_ = false;
    bool ever_connected_ = false;
    bool unsettled_ = false;  // an answer may still be on its way
    std::chrono::milliseconds backoff_{0};
    std::chrono::steady_clock::time_point next_connect_{};
    std::chrono::steady_clock::time_point last_exchange_end_{};
    std::chrono::steady_clock::duration settling_{0};
    std::string last_error_;
    LinkCounters counters_;
};

}  // namespace vh
