#include "scripted_slave.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

namespace {

constexpr std::size_t kHeader = 7;        // transaction, protocol, length, unit
constexpr std::size_t kReadRequest = 12;  // header, function, start, count
constexpr int kWaitMs = 2000;             // no wait here is longer
constexpr int kMostSteps = 100000;        // a bound on the serving loop

[[noreturn]] void give_up(const char* what) {
    std::perror(what);
    std::abort();
}

// Reads exactly n bytes; false when the master hung up or went quiet.
bool read_exactly(int fd, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) return false;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void send_all(int fd, const std::string& bytes, std::size_t pieces) {
    const std::size_t step = pieces > 0 ? pieces : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    }
}

}  // namespace

std::size_t reply_length_read_by_master(const std::string& bytes) {
    if (bytes.size() < kHeader + 1) return 0;
    const auto function = static_cast<uint8_t>(bytes[kHeader]);
    // What follows the function code before the data: for writes the
    // address and value or quantity, for everything else one byte.
    std::size_t meta = 1;
    switch (function) {
        case 0x05:
        case 0x06:
        case 0x0F:
        case 0x10:
            meta = 4;
            break;
        case 0x16:
            meta = 6;
            break;
        default:
            break;
    }
    if (bytes.size() < kHeader + 1 + meta) return 0;
    // Reads carry their data's length in that byte; nothing else has data.
    const bool has_data = function <= 0x04 || function == 0x11 || function == 0x17;
    const std::size_t data = has_data ? static_cast<uint8_t>(bytes[kHeader + 1]) : 0;
    return kHeader + 1 + meta + data;
}

ScriptedSlave::ScriptedSlave() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) give_up("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        give_up("listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) give_up("pipe");
}

ScriptedSlave::~ScriptedSlave() {
    stop();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

void ScriptedSlave::start(Script script) {
    stop();
    script_ = std::move(script);
    script_ended_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    thread_ = std::thread([this] { run(); });
}

void ScriptedSlave::stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) give_up("wake the slave");
    thread_.join();
    char drained;
    while (read(wake_[0], &drained, 1) != 1) {
    }
    drop_pending_connections();
}

std::vector<ReceivedRead> ScriptedSlave::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ScriptedSlave::drop_pending_connections() {
    for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
}

void ScriptedSlave::hang_up(int& client) {
    if (client >= 0) close(client);
    client = -1;
}

void ScriptedSlave::run() {
    int client = -1;
    for (int step = 0; step < kMostSteps; ++step) {
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(fds, client >= 0 ? 3 : 2, kWaitMs) < 0) break;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            // The master opens a new connection only after leaving the old one.
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Replies go out at once, not held back to fill a segment.
                const int yes = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                hang_up(client);
                client = fd;
                if (script_ended_) hang_up(client);
            }
            continue;
        }
        if (client >= 0 && fds[2].revents != 0) serve_request(client);
    }
    hang_up(client);
}

void ScriptedSlave::serve_request(int& client) {
    unsigned char frame[kReadRequest];
    if (!read_exactly(client, frame, kReadRequest)) {
        hang_up(client);
        return;
    }
    Request request;
    request.transaction = static_cast<uint16_t>(frame[0] << 8 | frame[1]);
    request.unit = frame[6];
    request.function = frame[7];
    request.start = frame[8] << 8 | frame[9];
    request.count = frame[10] << 8 | frame[11];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({request.start, request.count});
    }
    Reply reply;
    if (script_ended_ || !script_(request, reply)) {
        script_ended_ = true;
        hang_up(client);
        return;
    }
    send_all(client, reply.bytes, reply.pieces);
    const std::size_t whole = reply_length_read_by_master(reply.bytes);
    if (reply.hang_up || whole == 0 || reply.bytes.size() < whole) hang_up(client);
}

}  // namespace fuzz
