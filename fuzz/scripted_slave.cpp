#include "scripted_slave.h"

#include <utility>

namespace fuzz {

namespace {

constexpr std::size_t kHeader = 7;        // transaction, protocol, length, unit
constexpr std::size_t kReadRequest = 12;  // header, function, start, count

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

int ScriptedSlave::open_connection() {
    // The master opens a new connection only after leaving the old one.
    const int fd = socket_.connect();
    if (script_ended_) socket_.hang_up();
    return fd;
}

void ScriptedSlave::serve_request() {
    if (socket_.hung_up()) return;
    // The master has written the whole request before asking for its reply.
    unsigned char frame[kReadRequest];
    if (socket_.take_written(frame, sizeof frame) != sizeof frame) {
        socket_.hang_up();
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
        socket_.hang_up();
        return;
    }
    const std::size_t whole = reply_length_read_by_master(reply.bytes);
    const bool then_hang_up = reply.hang_up || whole == 0 || reply.bytes.size() < whole;
    socket_.write(reply.bytes, reply.pieces < reply.bytes.size() ? reply.pieces : 0);
    if (then_hang_up) socket_.hang_up();
}

}  // namespace fuzz
