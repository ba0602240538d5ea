#include "scripted_slave.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

namespace {

constexpr std::size_t kHeader = 7;        // transaction, protocol, length, unit
constexpr std::size_t kReadRequest = 12;  // header, function, start, count

[[noreturn]] void give_up(const char* what) {
    std::perror(what);
    std::abort();
}

void send_all(int fd, const std::string& bytes) {
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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

// Started once every member it uses is there.
ScriptedSlave::ScriptedSlave() { writer_ = std::thread([this] { write_pieces(); }); }

ScriptedSlave::~ScriptedSlave() {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

vh::StreamEndpoint ScriptedSlave::endpoint() {
    vh::StreamEndpoint endpoint;
    endpoint.open = [this] { return open_connection(); };
    endpoint.request_written = [this] { serve_request(); };
    return endpoint;
}

void ScriptedSlave::start(Script script) {
    stop();
    script_ = std::move(script);
    script_ended_ = false;
    received_.clear();
}

void ScriptedSlave::stop() {
    wait_for_pieces();
    hang_up();
}

void ScriptedSlave::hang_up() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
}

int ScriptedSlave::open_connection() {
    // The master opens a new connection only after leaving the old one.
    wait_for_pieces();
    hang_up();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) give_up("socketpair");
    connection_ = ends[1];
    if (script_ended_) hang_up();
    return ends[0];
}

void ScriptedSlave::serve_request() {
    wait_for_pieces();
    if (connection_ < 0) return;
    // The master has written the whole request before asking for its reply.
    unsigned char frame[kReadRequest];
    if (recv(connection_, frame, sizeof frame, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof frame)) {
        hang_up();
        return;
    }
    Request request;
    request.transaction = static_cast<uint16_t>(frame[0] << 8 | frame[1]);
    request.unit = frame[6];
    request.function = frame[7];
    request.start = frame[8] << 8 | frame[9];
    request.count = frame[10] << 8 | frame[11];
    received_.push_back({request.start, request.count});
    Reply reply;
    if (script_ended_ || !script_(request, reply)) {
        script_ended_ = true;
        hang_up();
        return;
    }
    const std::size_t whole = reply_length_read_by_master(reply.bytes);
    const bool then_hang_up = reply.hang_up || whole == 0 || reply.bytes.size() < whole;
    if (reply.pieces > 0 && reply.pieces < reply.bytes.size()) {
        // Written while the master reads; the writer hangs up if need be.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            piece_fd_ = connection_;
            piece_bytes_ = std::move(reply.bytes);
            piece_size_ = reply.pieces;
            close_after_pieces_ = then_hang_up;
            writing_ = true;
        }
        if (then_hang_up) connection_ = -1;
        changed_.notify_all();
        return;
    }
    send_all(connection_, reply.bytes);
    if (then_hang_up) hang_up();
}

void ScriptedSlave::wait_for_pieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !writing_; });
}

void ScriptedSlave::write_pieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return writing_ || quit_; });
        if (quit_) return;
        lock.unlock();
        for (std::size_t at = 0; at < piece_bytes_.size(); at += piece_size_) {
            const std::size_t n = std::min(piece_size_, piece_bytes_.size() - at);
            if (send(piece_fd_, piece_bytes_.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                break;
        }
        if (close_after_pieces_) close(piece_fd_);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace fuzz
