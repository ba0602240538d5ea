#include "modbus_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "reply_frames.h"
#include "rtu_crc.h"

namespace sim {

namespace {

constexpr int kReadHoldingRegisters = 0x03;
constexpr int kWaitMs = 50;
constexpr int kBroadcast = 0;

using Clock = std::chrono::steady_clock;

bool is_modbus_error(int error) { return error >= MODBUS_ENOBASE; }

timeval after_ms(int ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Writes a frame the server made itself. A master that went away hears
// nothing, and the server is not stopped by a broken pipe.
void send_frame(int fd, const std::string& frame) {
    ssize_t written = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = write(fd, frame.data(), frame.size());
    (void)written;
}

std::string system_error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A listening socket on host:port with address reuse, so a restarted
// server gets its port back at once.
int listen_on(const std::string& host, int port, int& bound_port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw ServerError("cannot listen on " + host + ":" + service + ": " + gai_strerror(rc));
    int fd = -1;
    int saved_errno = 0;
    for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            saved_errno = errno;
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 8) != 0) {
            saved_errno = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        errno = saved_errno;
        throw ServerError(system_error_text("cannot listen on " + host + ":" + service));
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char port_text[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&address), length, nullptr, 0, port_text,
                sizeof port_text, NI_NUMERICSERV);
    bound_port = std::atoi(port_text);
    return fd;
}

class TcpServer : public ModbusServer {
public:
    TcpServer(SimulatedCabinet& cabinet, const std::string& host, int port)
        : ModbusServer(cabinet) {
        int bound_port = 0;
        listen_fd_ = listen_on(host, port, bound_port);
        endpoint_ = host + ":" + std::to_string(bound_port);
        // The context only frames; it never connects or listens itself.
        ctx_ = modbus_new_tcp("127.0.0.1", bound_port);
        if (ctx_ == nullptr) {
            close(listen_fd_);
            throw ServerError(system_error_text("cannot make a Modbus TCP context"));
        }
    }

    ~TcpServer() override {
        stop();
        for (const int fd : clients_) close(fd);
        close(listen_fd_);
        modbus_free(ctx_);
    }

private:
    void serve_once(int wait_ms) override {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listen_fd_, &ready);
        int highest = listen_fd_;
        for (const int fd : clients_) {
            FD_SET(fd, &ready);
            if (fd > highest) highest = fd;
        }
        timeval wait = after_ms(wait_ms);
        if (select(highest + 1, &ready, nullptr, nullptr, &wait) <= 0) return;
        const auto arrived = Clock::now();
        if (FD_ISSET(listen_fd_, &ready)) {
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients_.push_back(fd);
        }
        std::vector<int> still_open;
        for (const int fd : clients_) {
            if (!FD_ISSET(fd, &ready)) {
                still_open.push_back(fd);
                continue;
            }
            uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
            modbus_set_socket(ctx_, fd);
            const int length = modbus_receive(ctx_, request);
            const bool keep = length <= 0 || answer(ctx_, request, length, arrived);
            if (!keep || (length < 0 && !is_modbus_error(errno))) {
                forget_replies_to(fd);
                close(fd);  // the master went away, or a fault hangs up on it
                continue;
            }
            still_open.push_back(fd);
        }
        clients_.swap(still_open);
    }

    int listen_fd_ = -1;
    modbus_t* ctx_ = nullptr;
    std::vector<int> clients_;
};

// RTU on a line the server holds: the master side of a pseudo-terminal,
// or a serial device.
class RtuServer : public ModbusServer {
protected:
    using ModbusServer::ModbusServer;

    ~RtuServer() override {
        stop();
        if (ctx_ != nullptr) modbus_free(ctx_);
    }

    // The context frames for unit `unit`, on `fd` when it is given (a
    // terminal's master side); else it opens the device itself.
    void frame_for(modbus_t* ctx, int unit, const std::string& what) {
        ctx_ = ctx;
        if (ctx_ == nullptr || modbus_set_slave(ctx_, unit) != 0)
            throw ServerError(
                system_error_text("cannot serve unit " + std::to_string(unit) + " on " + what));
        rtu_ = true;
    }

    modbus_t* ctx_ = nullptr;

private:
    // One RTU frame: its bytes until its function's length is reached, or
    // until the line has been quiet for longer than a character gap can be.
    // 0: no whole frame with a good CRC (nothing to answer); -1: the line is gone.
    static int read_frame(int fd, uint8_t* frame, std::size_t room) {
        std::size_t n = 0;
        for (;;) {
            if (n >= 2) {
                const uint8_t function = frame[1];
                std::size_t whole = 0;
                if (function >= 1 && function <= 6) whole = 8;
                if ((function == 15 || function == 16) && n >= 7) whole = 9u + frame[6];
                if (whole != 0 && n >= whole) {
                    n = whole;
                    break;
                }
            }
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(fd, &ready);
            timeval quiet = after_ms(20);
            if (select(fd + 1, &ready, nullptr, nullptr, &quiet) <= 0) break;
            const ssize_t got = read(fd, frame + n, room - n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return n > 0 ? 0 : -1;
            n += static_cast<std::size_t>(got);
            if (n >= room) break;
        }
        if (n < 4) return 0;
        const uint16_t crc = tool::rtu_crc(frame, n - 2);
        if (frame[n - 2] != (crc & 0xFF) || frame[n - 1] != (crc >> 8)) return 0;
        return static_cast<int>(n);
    }

    void serve_once(int wait_ms) override {
        const int fd = modbus_get_socket(ctx_);
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval wait = after_ms(wait_ms);
        if (select(fd + 1, &ready, nullptr, nullptr, &wait) <= 0) return;
        const auto arrived = Clock::now();
        uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        // Serving several units, the frames are taken whole here: libmodbus
        // takes only its one unit's and then skips the next frame as that
        // unit's reply.
        const int length = serves_units() ? read_frame(fd, request, sizeof request)
                                          : modbus_receive(ctx_, request);
        if (length > 0) {
            answer(ctx_, request, length, arrived);
        } else if (length < 0 && !is_modbus_error(errno) && errno != ETIMEDOUT) {
            usleep(static_cast<useconds_t>(wait_ms) * 1000u);  // no busy loop on a dead line
        }
    }
};

class PtyServer : public RtuServer {
public:
    PtyServer(SimulatedCabinet& cabinet, int unit) : RtuServer(cabinet) {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = "";
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            throw ServerError(system_error_text("cannot open a pseudo-terminal"));
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        endpoint_ = name;
        // Framing only: the context is given the terminal's master side and
        // never opens a device itself.
        try {
            frame_for(modbus_new_rtu(name, 9600, 'N', 8, 1), unit, name);
        } catch (const ServerError&) {
            close(master_);
            close(slave_);
            throw;
        }
        modbus_set_socket(ctx_, master_);
    }

    ~PtyServer() override {
        stop();
        close(master_);
        close(slave_);
    }

private:
    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up between masters
};

class SerialServer : public RtuServer {
public:
    SerialServer(SimulatedCabinet& cabinet, int unit, const std::string& device,
                 const tool::SerialFraming& framing)
        : RtuServer(cabinet) {
        endpoint_ = device;
        frame_for(modbus_new_rtu(device.c_str(), framing.baud, framing.parity, framing.data_bits,
                                 framing.stop_bits),
                  unit, device);
        if (modbus_connect(ctx_) != 0)
            throw ServerError("cannot open " + device + ": " + modbus_strerror(errno));
    }

    ~SerialServer() override {
        stop();
        modbus_close(ctx_);
    }
};

}  // namespace

ModbusServer::ModbusServer(SimulatedCabinet& cabinet)
    : cabinet_(cabinet), faults_(cabinet.faults()) {}

ModbusServer::~ModbusServer() { stop(); }

void ModbusServer::pace_as(const tool::SerialFraming& framing) {
    framing_ = framing;
    paced_ = rtu_;  // TCP frames take no line time
}

void ModbusServer::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] {
        // Paced bytes are due a few tens of microseconds apart at high
        // speeds: wake up when they are due, not when it suits the timer.
        if (paced_) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        run();
    });
}

void ModbusServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ModbusServer::run() {
    while (!stopping_) serve_once(send_due_replies(kWaitMs));
}

int ModbusServer::send_due_replies(int wait_ms) {
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(wait_ms);
    std::vector<LateReply> waiting;
    for (LateReply& late : late_) {
        if (late.due <= now) {
            request_end_ = Clock::now();
            transmit(late.fd, late.frame);
        } else {
            next = std::min(next, late.due);
            waiting.push_back(std::move(late));
        }
    }
    late_.swap(waiting);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(ms) + 1;
}

void ModbusServer::forget_replies_to(int fd) {
    std::vector<LateReply> kept;
    for (LateReply& late : late_)
        if (late.fd != fd) kept.push_back(std::move(late));
    late_.swap(kept);
}

void ModbusServer::transmit(int fd, const std::string& frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
    trace_.sent(bytes, frame.size());
    if (!paced_) {
        send_frame(fd, frame);
        return;
    }
    // The reply begins once the request has crossed the line and the line
    // has been quiet for the frame silence; byte i is through the line one
    // character time after byte i - 1. Bytes go out in pieces of about a
    // millisecond of the line, each when its last byte is through, as a
    // serial adapter hands them on: no byte comes early, and a fast line
    // costs a wake-up a millisecond rather than one a byte. Bytes that fell
    // due while the thread slept go out together.
    const auto begins = request_end_ + tool::frame_silence(framing_);
    const auto piece_time = std::chrono::milliseconds(1);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        std::size_t last = sent + 1;  // one past the piece's last byte
        while (last < frame.size() &&
               tool::line_time(framing_, last + 1) - tool::line_time(framing_, sent) <= piece_time)
            ++last;
        std::this_thread::sleep_until(begins + tool::line_time(framing_, last));
        const auto now = Clock::now();
        while (last < frame.size() && begins + tool::line_time(framing_, last + 1) <= now) ++last;
        send_frame(fd, frame.substr(sent, last - sent));
        sent = last;
    }
    line_free_ = begins + tool::line_time(framing_, frame.size()) + tool::frame_silence(framing_);
}

void ModbusServer::add_unit(int unit, SimulatedCabinet& cabinet) {
    units_.erase(unit);
    units_.emplace(unit, Unit{&cabinet, FaultPlan(cabinet.faults())});
}

FaultPlan* ModbusServer::faults_for(int unit) {
    if (units_.empty()) return &faults_;
    const auto found = units_.find(unit);
    return found == units_.end() ? nullptr : &found->second.faults;
}

SimulatedCabinet* ModbusServer::cabinet_for(int unit) {
    if (units_.empty()) return &cabinet_;
    const auto found = units_.find(unit);
    return found == units_.end() ? nullptr : found->second.cabinet;
}

bool ModbusServer::answer(modbus_t* ctx, const uint8_t* request, int length,
                          Clock::time_point arrived) {
    ++requests_;
    trace_.received(request, static_cast<std::size_t>(length));
    // The request crossed the line in its characters' time, and no sooner
    // than the line was free of the last reply.
    if (paced_)
        request_end_ = std::max(arrived, line_free_) +
                       tool::line_time(framing_, static_cast<std::size_t>(length));
    const int offset = modbus_get_header_length(ctx);
    const bool is_read = request[offset] == kReadHoldingRegisters && length >= offset + 5;
    const int start = is_read ? (request[offset + 1] << 8 | request[offset + 2]) : -1;
    const int count = is_read ? (request[offset + 3] << 8 | request[offset + 4]) : 0;
    if (silent_at_read_ > 0) {
        if (start == kRoundStartRegister) reads_in_round_ = 0;
        if (reads_in_round_ >= 0 && ++reads_in_round_ >= silent_at_read_) {
            silent_ = true;
            silent_at_read_ = 0;
            reads_in_round_ = -1;
        }
    }
    if (silent_) return true;
    const int unit = rtu_ ? request[0] : request[6];
    FaultPlan* faults = faults_for(unit);
    if (is_read && faults != nullptr) {
        if (const Fault* fault = faults->on_read(start)) {
            ++faults_injected_;
            return inject(*fault, ctx, request, start, count);
        }
    }

    SimulatedCabinet* cabinet = cabinet_for(unit);
    if (cabinet == nullptr) {
        // Another unit's request: on a shared line its unit answers, not us;
        // a gateway says the unit did not respond.
        if (!rtu_) transmit(modbus_get_socket(ctx), exception_frame(ctx, request, 0x0B));
        return true;
    }
    Reply reply = SimulatedCabinet::answer_unsupported();
    if (is_read) reply = cabinet->answer_read(start, count);
    // Over RTU a broadcast is carried out but never answered.
    if (rtu_ && request[0] == kBroadcast) return true;
    switch (reply.kind) {
        case Reply::Kind::kRegisters:
            transmit(modbus_get_socket(ctx), registers_frame(ctx, request, reply.words));
            break;
        case Reply::Kind::kException:
            transmit(modbus_get_socket(ctx), exception_frame(ctx, request, reply.exception_code));
            break;
    }
    return true;
}

bool ModbusServer::inject(const Fault& fault, modbus_t* ctx, const uint8_t* request, int start,
                          int count) {
    const int fd = modbus_get_socket(ctx);
    switch (fault.kind) {
        case FaultKind::kNoReply:
            return true;
        case FaultKind::kHangUp:
            return false;
        case FaultKind::kException:
            transmit(fd, exception_frame(ctx, request, fault.exception_code));
            return true;
        default:
            break;
    }
    // The remaining kinds answer with the cabinet's registers, harmed.
    SimulatedCabinet* cabinet = cabinet_for(rtu_ ? request[0] : request[6]);
    if (cabinet == nullptr) return true;
    Reply reply = cabinet->answer_read(start, count);
    if (reply.kind != Reply::Kind::kRegisters) {
        transmit(fd, exception_frame(ctx, request, reply.exception_code));
        return true;
    }
    switch (fault.kind) {
        case FaultKind::kWrongCount:
            // One register fewer, or one more when one was asked for.
            if (count > 1) {
                reply.words.pop_back();
            } else {
                const int next = start + count;
                reply.words.push_back(RegisterBank::holds(next) ? cabinet->registers().get(next)
                                                                : 0);
            }
            transmit(fd, registers_frame(ctx, request, reply.words));
            break;
        case FaultKind::kBadCrc:
            // TCP frames have no CRC: the reply goes out whole.
            transmit(fd, is_rtu(ctx) ? with_bad_crc(registers_frame(ctx, request, reply.words))
                                     : registers_frame(ctx, request, reply.words));
            break;
        case FaultKind::kLateReply:
            late_.push_back({Clock::now() + std::chrono::milliseconds(fault.delay_ms), fd,
                             registers_frame(ctx, request, reply.words)});
            break;
        default:
            break;
    }
    return true;
}

std::unique_ptr<ModbusServer> serve_tcp(SimulatedCabinet& cabinet, const std::string& host,
                                        int port) {
    return std::make_unique<TcpServer>(cabinet, host, port);
}

std::unique_ptr<ModbusServer> serve_pty(SimulatedCabinet& cabinet, int unit) {
    return std::make_unique<PtyServer>(cabinet, unit);
}

std::unique_ptr<ModbusServer> serve_serial(SimulatedCabinet& cabinet, int unit,
                                           const std::string& device,
                                           const tool::SerialFraming& framing) {
    return std::make_unique<SerialServer>(cabinet, unit, device, framing);
}

}  // namespace sim
