#include "modbus_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <pty.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "fault_replies.h"

namespace sim {

namespace {

constexpr int kReadHoldingRegisters = 0x03;
constexpr int kWaitMs = 50;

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
            const bool keep = length <= 0 || answer(ctx_, request, length);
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

class PtyServer : public ModbusServer {
public:
    PtyServer(SimulatedCabinet& cabinet, int unit) : ModbusServer(cabinet) {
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
        ctx_ = modbus_new_rtu(name, 9600, 'N', 8, 1);
        if (ctx_ == nullptr || modbus_set_slave(ctx_, unit) != 0) {
            const std::string why = system_error_text("cannot serve unit " + std::to_string(unit));
            if (ctx_ != nullptr) modbus_free(ctx_);
            close(master_);
            close(slave_);
            throw ServerError(why);
        }
        modbus_set_socket(ctx_, master_);
    }

    ~PtyServer() override {
        stop();
        modbus_free(ctx_);
        close(master_);
        close(slave_);
    }

private:
    void serve_once(int wait_ms) override {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(master_, &ready);
        timeval wait = after_ms(wait_ms);
        if (select(master_ + 1, &ready, nullptr, nullptr, &wait) <= 0) return;
        uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = modbus_receive(ctx_, request);
        if (length > 0) {
            answer(ctx_, request, length);
        } else if (length < 0 && !is_modbus_error(errno) && errno != ETIMEDOUT) {
            usleep(static_cast<useconds_t>(wait_ms) * 1000u);  // no busy loop on a dead line
        }
    }

    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up between masters
    modbus_t* ctx_ = nullptr;
};

}  // namespace

ModbusServer::ModbusServer(SimulatedCabinet& cabinet)
    : cabinet_(cabinet), faults_(cabinet.faults()) {
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, RegisterBank::kFirst,
                                                RegisterBank::kSize, 0, 0);
    if (mapping_ == nullptr) throw ServerError(system_error_text("cannot map the registers"));
}

ModbusServer::~ModbusServer() {
    stop();
    modbus_mapping_free(mapping_);
}

void ModbusServer::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void ModbusServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ModbusServer::run() {
    while (!stopping_) serve_once(send_due_replies(kWaitMs));
}

int ModbusServer::send_due_replies(int wait_ms) {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::milliseconds(wait_ms);
    std::vector<LateReply> waiting;
    for (LateReply& late : late_) {
        if (late.due <= now) {
            send_frame(late.fd, late.frame);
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

bool ModbusServer::answer(modbus_t* ctx, const uint8_t* request, int length) {
    ++requests_;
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
    if (is_read) {
        if (const Fault* fault = faults_.on_read(start)) {
            ++faults_injected_;
            return inject(*fault, ctx, request, length, start, count);
        }
    }

    Reply reply = SimulatedCabinet::answer_unsupported();
    if (is_read) {
        reply = cabinet_.answer_read(start, count);
        if (reply.kind == Reply::Kind::kRegisters) fill_mapping(start, reply.words);
    }
    switch (reply.kind) {
        case Reply::Kind::kRegisters:
            modbus_reply(ctx, request, length, mapping_);
            break;
        case Reply::Kind::kException:
            modbus_reply_exception(ctx, request, reply.exception_code);
            break;
    }
    return true;
}

bool ModbusServer::inject(const Fault& fault, modbus_t* ctx, const uint8_t* request, int length,
                          int start, int count) {
    switch (fault.kind) {
        case FaultKind::kNoReply:
            return true;
        case FaultKind::kHangUp:
            return false;
        case FaultKind::kException:
            modbus_reply_exception(ctx, request, fault.exception_code);
            return true;
        default:
            break;
    }
    // The remaining kinds answer with the cabinet's registers, harmed.
    const Reply reply = cabinet_.answer_read(start, count);
    if (reply.kind != Reply::Kind::kRegisters) {
        modbus_reply_exception(ctx, request, reply.exception_code);
        return true;
    }
    fill_mapping(start, reply.words);
    switch (fault.kind) {
        case FaultKind::kWrongCount:
            reply_with_count(ctx, request, length, count > 1 ? count - 1 : count + 1, mapping_);
            break;
        case FaultKind::kBadCrc:
            if (is_rtu(ctx)) {
                send_frame(modbus_get_socket(ctx),
                           with_bad_crc(registers_frame(ctx, request, reply.words)));
            } else {
                modbus_reply(ctx, request, length, mapping_);
            }
            break;
        case FaultKind::kLateReply:
            late_.push_back(
                {std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delay_ms),
                 modbus_get_socket(ctx), registers_frame(ctx, request, reply.words)});
            break;
        default:
            break;
    }
    return true;
}

void ModbusServer::fill_mapping(int start, const std::vector<uint16_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        mapping_->tab_registers[static_cast<std::size_t>(start - RegisterBank::kFirst) + i] =
            words[i];
}

std::unique_ptr<ModbusServer> serve_tcp(SimulatedCabinet& cabinet, const std::string& host,
                                        int port) {
    return std::make_unique<TcpServer>(cabinet, host, port);
}

std::unique_ptr<ModbusServer> serve_pty(SimulatedCabinet& cabinet, int unit) {
    return std::make_unique<PtyServer>(cabinet, unit);
}

}  // namespace sim
