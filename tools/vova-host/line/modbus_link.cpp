#include "line/modbus_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "rtu_crc.h"
#include "line/serial_line.h"
#include "stop_signal.h"
#include "wire_timing.h"

namespace vh {

namespace {

using Clock = std::chrono::steady_clock;

// Letting the line settle takes at most this many quiet times: a line that
// never falls quiet is then polled all the same.
constexpr int kMostSettlingTimeouts = 4;

bool is_numeric_ipv4(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

constexpr uint8_t kReadHoldingRegisters = 0x03;
constexpr uint8_t kExceptionFlag = 0x80;
constexpr int kTcpHeader = 7;  // transaction, protocol, length, unit
constexpr int kCrcLength = 2;

bool is_exception(int error) { return error >= EMBXILFUN && error <= EMBXGTAR; }

void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Writes a whole frame; false with errno set when the line refuses it.
bool write_frame(int fd, const std::string& frame, bool socket) {
    std::size_t written = 0;
    while (written < frame.size()) {
        const ssize_t n =
            socket ? send(fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL)
                   : write(fd, frame.data() + written, frame.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd line{fd, POLLOUT, 0};
            if (poll(&line, 1, 1000) > 0) continue;
            errno = ETIMEDOUT;
        }
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Garbled, foreign or missing answers: the line is still there.
bool is_line_error(int error) {
    return error == ETIMEDOUT || error == EMBBADCRC || error == EMBBADDATA || error == EMBBADEXC ||
           error == EMBUNKEXC || error == EMBMDATA || error == EMBBADSLAVE;
}

// Opening a serial device failed for good: it is no tty, may not be opened,
// or does not take the settings. A device that is not there (a USB adapter
// unplugged) may come back, and is tried again after the backoff.
bool is_hopeless_open_error(int error) {
    return error == ENOTTY || error == EACCES || error == EPERM || error == EISDIR ||
           error == EINVAL;
}

// A name the resolver says is unknown, as opposed to a resolver that could
// not be asked just now (EAI_AGAIN) or failed for want of resources.
bool is_hopeless_lookup_error(int error) {
    return error == EAI_NONAME || error == EAI_FAIL || error == EAI_SERVICE ||
           error == EAI_FAMILY
#ifdef EAI_NODATA
           || error == EAI_NODATA
#endif
        ;
}

void set_timeout(modbus_t* ctx, int (*setter)(modbus_t*, uint32_t, uint32_t),
                 std::chrono::milliseconds timeout) {
    const auto ms = static_cast<uint32_t>(timeout.count());
    setter(ctx, ms / 1000u, (ms % 1000u) * 1000u);
}

}  // namespace

ModbusLink::ModbusLink(const TcpEndpoint& endpoint, const LinkSettings& settings)
    : settings_(settings), tcp_(endpoint) {
    ctx_ = is_numeric_ipv4(endpoint.host)
               ? modbus_new_tcp(endpoint.host.c_str(), endpoint.port)
               : modbus_new_tcp_pi(endpoint.host.c_str(), std::to_string(endpoint.port).c_str());
    description_ = "Modbus TCP " + endpoint.host + ":" + std::to_string(endpoint.port);
    rtu_ = false;
    if (ctx_ == nullptr)
        throw std::invalid_argument("cannot use " + description_ + ": " + modbus_strerror(errno));
    configure();
}

ModbusLink::ModbusLink(const SerialEndpoint& endpoint, const LinkSettings& settings)
    : settings_(settings), serial_(endpoint) {
    lock_ = std::make_unique<SerialLock>(endpoint.device);  // before anything is opened
    ctx_ = modbus_new_rtu(endpoint.device.c_str(), endpoint.baud, endpoint.parity,
                          endpoint.data_bits, endpoint.stop_bits);
    description_ = "Modbus RTU " + endpoint.device + " " + std::to_string(endpoint.baud) + " " +
                   std::to_string(endpoint.data_bits) + endpoint.parity +
                   std::to_string(endpoint.stop_bits);
    rtu_ = true;
    frame_silence_ = tool::frame_silence(tool::SerialFraming{
        endpoint.baud, endpoint.parity, endpoint.data_bits, endpoint.stop_bits});
    if (ctx_ == nullptr)
        throw std::invalid_argument("cannot use " + description_ + ": " + modbus_strerror(errno));
    configure();
}

ModbusLink::ModbusLink(const StreamEndpoint& endpoint, const LinkSettings& settings)
    : settings_(settings), stream_(endpoint) {
    // A TCP context that is never connected by libmodbus: it is given the
    // stream's socket and frames as over TCP.
    ctx_ = modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
    description_ = "Modbus TCP over a stream";
    rtu_ = false;
    if (ctx_ == nullptr)
        throw std::invalid_argument("cannot use " + description_ + ": " + modbus_strerror(errno));
    configure();
}

ModbusLink::~ModbusLink() {
    drop_link();
    modbus_free(ctx_);
}

void ModbusLink::set_unit(int unit) {
    if (unit == settings_.unit) return;
    if (modbus_set_slave(ctx_, unit) != 0)
        throw std::invalid_argument("unit " + std::to_string(unit) + ": " + modbus_strerror(errno));
    settings_.unit = unit;
    if (!trace_name_.empty()) trace_.set_tag(trace_name_ + " unit " + std::to_string(unit));
}

void ModbusLink::name_trace(const std::string& line) {
    trace_name_ = line;
    trace_.set_tag(line + " unit " + std::to_string(settings_.unit));
}

void ModbusLink::configure() {
    trace_ = tool::FrameTrace(settings_.trace);
    if (modbus_set_slave(ctx_, settings_.unit) != 0)
        throw std::invalid_argument("unit " + std::to_string(settings_.unit) + ": " +
                                    modbus_strerror(errno));
    set_timeout(ctx_, modbus_set_response_timeout, settings_.timeout);
    set_timeout(ctx_, modbus_set_byte_timeout,
                std::min(settings_.timeout, std::chrono::milliseconds(500)));
}

bool ModbusLink::ensure_connected() {
    if (connected_) return true;
    if (hopeless_) return false;
    // A round waits out the backoff rather than failing without a try.
    const auto now = Clock::now();
    if (now < next_connect_ && !tool::sleep_unless_stopped(next_connect_ - now)) {
        last_error_ = "stopped";
        return false;
    }
    if (!connect_once()) {
        if (!hopeless_) {
            backoff_ = backoff_.count() == 0 ? settings_.first_backoff
                                             : std::min(backoff_ * 2, settings_.longest_backoff);
            next_connect_ = Clock::now() + backoff_;
        }
        return false;
    }
    if (ever_connected_) ++counters_.reconnects;
    ever_connected_ = true;
    connected_ = true;
    backoff_ = std::chrono::milliseconds(0);
    return true;
}

bool ModbusLink::connect_once() {
    if (tcp_ && !name_resolves()) return false;
    // A device that went away and was made again is locked anew: the old
    // lock holds the gone device, and others would find the new one free.
    if (serial_ && !(lock_ && lock_->holds(serial_->device))) {
        lock_.reset();
        try {
            lock_ = std::make_unique<SerialLock>(serial_->device);
        } catch (const LineInUse& in_use) {
            last_error_ = in_use.what();
            return false;
        }
    }
    // The line is ours alone once open; the lock lets our own opening in.
    if (lock_ && lock_->fd() >= 0) ioctl(lock_->fd(), TIOCNXCL);
    if (stream_) {
        const int fd = stream_->open();
        if (fd < 0) {
            last_error_ = "cannot connect: " + std::string(modbus_strerror(errno));
            return false;
        }
        modbus_set_socket(ctx_, fd);
        return true;
    }
    if (modbus_connect(ctx_) != 0) {
        const int error = errno;
        last_error_ = "cannot connect: " + std::string(modbus_strerror(error));
        if (serial_) {
            // A file or a device that is no terminal takes no line settings.
            last_error_ = "cannot open " + serial_->device + ": " +
                          (error == ENOTTY ? "not a serial device" : modbus_strerror(error));
            hopeless_ = is_hopeless_open_error(error);
        }
        modbus_close(ctx_);
        return false;
    }
    if (serial_ && !line_as_asked()) {
        modbus_close(ctx_);
        hopeless_ = true;
        return false;
    }
    if (serial_) ioctl(modbus_get_socket(ctx_), TIOCEXCL);
    return true;
}

// libmodbus reports a name it cannot resolve as a refused connection; the
// name is looked up here first, so that the two are told apart.
bool ModbusLink::name_resolves() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc =
        getaddrinfo(tcp_->host.c_str(), std::to_string(tcp_->port).c_str(), &hints, &found);
    if (rc == 0) {
        freeaddrinfo(found);
        return true;
    }
    last_error_ = "cannot resolve " + tcp_->host + ": " + gai_strerror(rc);
    hopeless_ = is_hopeless_lookup_error(rc);
    return false;
}

bool ModbusLink::line_as_asked() {
    termios line{};
    const int fd = modbus_get_socket(ctx_);
    if (tcgetattr(fd, &line) != 0) {
        last_error_ = "cannot read the settings of " + serial_->device + ": " + strerror(errno);
        return false;
    }
    const std::string mismatch = line_mismatch(line, *serial_, is_pseudo_terminal(fd));
    if (mismatch.empty()) return true;
    last_error_ = serial_->device + ": " + mismatch;
    return false;
}

void ModbusLink::drop_link() {
    if (!connected_) return;
    modbus_close(ctx_);
    connected_ = false;
    unsettled_ = false;            // nothing comes over a new link but answers to it
    next_connect_ = Clock::now();  // the first attempt to reopen is immediate
}

void ModbusLink::keep_gap() {
    const auto gap = std::max<Clock::duration>(settings_.gap, frame_silence_);
    if (gap.count() <= 0) return;
    const auto ready = last_exchange_end_ + gap;
    const auto now = Clock::now();
    if (now < ready) tool::sleep_unless_stopped(ready - now);
}

void ModbusLink::let_line_settle() {
    const auto began = Clock::now();
    const int fd = modbus_get_socket(ctx_);
    const std::chrono::microseconds quiet =
        settings_.settle.count() > 0 ? settings_.settle : settings_.timeout;
    const auto give_up = Clock::now() + kMostSettlingTimeouts * quiet;
    auto quiet_until = Clock::now() + quiet;
    while (!tool::stop_requested()) {
        const auto until = std::min(quiet_until, give_up);
        const auto now = Clock::now();
        if (now >= until) break;
        pollfd line{fd, POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
        const timespec wait_for{static_cast<time_t>(wait.count() / 1000000000),
                                static_cast<long>(wait.count() % 1000000000)};
        const int ready = ppoll(&line, 1, &wait_for, nullptr);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char stale[256];
        if (read(fd, stale, sizeof stale) <= 0) break;  // the next exchange hears of it
        quiet_until = Clock::now() + quiet;
    }
    unsettled_ = false;
    settling_ += Clock::now() - began;
}

std::string ModbusLink::request_frame(int start, int count) {
    std::string pdu;
    pdu.push_back(static_cast<char>(kReadHoldingRegisters));
    put16(pdu, static_cast<unsigned>(start));
    put16(pdu, static_cast<unsigned>(count));
    std::string frame;
    if (rtu_) {
        frame.push_back(static_cast<char>(settings_.unit));
        frame += pdu;
        const uint16_t crc = tool::rtu_crc(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        frame.push_back(static_cast<char>(crc & 0xFF));
        frame.push_back(static_cast<char>(crc >> 8));
        return frame;
    }
    put16(frame, ++transaction_);
    put16(frame, 0);  // the Modbus protocol
    put16(frame, static_cast<unsigned>(pdu.size() + 1));
    frame.push_back(static_cast<char>(settings_.unit));
    return frame + pdu;
}

int ModbusLink::take_reply(const std::string& request, const uint8_t* reply, int length, int count,
                           uint16_t* words) const {
    const auto* asked = reinterpret_cast<const uint8_t*>(request.data());
    const int offset = rtu_ ? 1 : kTcpHeader;
    const int trailer = rtu_ ? kCrcLength : 0;
    // libmodbus hands back an RTU frame from another unit as no frame.
    if (rtu_ && (length < 1 || reply[0] != asked[0])) {
        errno = EMBBADSLAVE;
        return -1;
    }
    if (!rtu_ && (length < kTcpHeader + 1 || reply[0] != asked[0] || reply[1] != asked[1] ||
                  reply[2] != 0 || reply[3] != 0)) {
        errno = EMBBADDATA;  // another transaction's, or not Modbus
        return -1;
    }
    const int function = reply[offset];
    if (function & kExceptionFlag) {
        const bool whole =
            length == offset + 2 + trailer && (function & ~kExceptionFlag) == asked[offset];
        errno = whole && reply[offset + 1] < MODBUS_EXCEPTION_MAX
                    ? static_cast<int>(MODBUS_ENOBASE) + reply[offset + 1]
                    : EMBBADEXC;
        return -1;
    }
    if (function != kReadHoldingRegisters || length != offset + 2 + 2 * count + trailer ||
        reply[offset + 1] != 2 * count) {
        errno = EMBBADDATA;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        words[i] =
            static_cast<uint16_t>(reply[offset + 2 + 2 * i] << 8 | reply[offset + 3 + 2 * i]);
    return count;
}

ModbusLink::Outcome ModbusLink::attempt(int start, int count, uint16_t* words) {
    if (unsettled_) let_line_settle();
    keep_gap();
    modbus_flush(ctx_);
    int got = -1;
    int error = 0;
    bool cut = false;
    const std::string request = request_frame(start, count);
    {
        const tool::CutOnStop guard(modbus_get_socket(ctx_));
        if (!tool::stop_requested()) {
            trace_.sent(reinterpret_cast<const uint8_t*>(request.data()), request.size());
            if (write_frame(modbus_get_socket(ctx_), request, !rtu_)) {
                if (stream_ && stream_->request_written) stream_->request_written();
                uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
                const int length = modbus_receive_confirmation(ctx_, reply);
                if (length >= 0) {
                    trace_.received(reply, static_cast<std::size_t>(length));
                    got = take_reply(request, reply, length, count, words);
                }
            }
            error = errno;
        }
        cut = guard.cut();
    }
    last_exchange_end_ = Clock::now();
    if (got == count) return Outcome::kDone;
    if (cut || tool::stop_requested()) {
        last_error_ = "stopped";
        unsettled_ = true;
        return Outcome::kStopped;
    }
    unsettled_ = true;
    last_error_ = modbus_strerror(error);
    trace_.nothing_received(last_error_);
    if (is_exception(error)) {
        unsettled_ = false;  // a whole answer, nothing more to come
        return Outcome::kRefused;
    }
    // Over TCP a silent peer gets a fresh connection: nothing queued on the
    // old one can answer a later request.
    const bool tcp_timeout = error == ETIMEDOUT && !rtu_;
    if (is_line_error(error) && !tcp_timeout) return Outcome::kLineError;
    return Outcome::kLinkError;
}

bool ModbusLink::read_registers(int start, int count, uint16_t* words) {
    ++counters_.reads;
    for (int tries = 0; tries <= settings_.retries; ++tries) {
        if (tool::stop_requested()) break;
        if (!ensure_connected()) break;
        if (tries > 0) ++counters_.retries;
        const Outcome outcome = attempt(start, count, words);
        if (outcome == Outcome::kDone) return true;
        if (outcome == Outcome::kRefused) break;
        if (outcome == Outcome::kLinkError || outcome == Outcome::kStopped) drop_link();
        if (outcome == Outcome::kStopped) break;
    }
    // A read cut short by a stop has not failed.
    if (tool::stop_requested()) {
        last_error_ = "stopped";
        return false;
    }
    ++counters_.failed_reads;
    return false;
}

}  // namespace vh
