/*
 * Builds whole reply frames as byte strings, sending nothing itself. The function code and data
 * are put together first, then framed() wraps them for the transport of `ctx`, taking the
 * addressing bytes from the request so that the master can match the reply.
 */
#include "reply_frames.h"

#include "rtu_crc.h"

namespace sim {

namespace {

constexpr int kRtuHeader = 1;  // the unit address
constexpr uint8_t kReadHoldingRegisters = 0x03;
constexpr uint8_t kExceptionFlag = 0x80;

// High byte first, the Modbus order for register words and the TCP length.
void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// The protocol data unit framed as `ctx` frames, in answer to `request`.
std::string framed(modbus_t* ctx, const uint8_t* request, const std::string& pdu) {
    std::string frame;
    if (is_rtu(ctx)) {
        frame.push_back(static_cast<char>(request[0]));
        frame += pdu;
        const uint16_t crc =
            tool::rtu_crc(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        // Unlike the register words, the CRC goes low byte first.
        frame.push_back(static_cast<char>(crc & 0xFF));
        frame.push_back(static_cast<char>(crc >> 8));
        return frame;
    }
    frame.append(reinterpret_cast<const char*>(request), 4);  // transaction, protocol
    // The length counts the unit byte too: two registers make a 6-byte PDU, so 7.
    put16(frame, static_cast<unsigned>(pdu.size() + 1));
    frame.push_back(static_cast<char>(request[6]));  // unit
    return frame + pdu;
}

}  // namespace

bool is_rtu(modbus_t* ctx) { return modbus_get_header_length(ctx) == kRtuHeader; }

std::string registers_frame(modbus_t* ctx, const uint8_t* request,
                            const std::vector<uint16_t>& words) {
    std::string pdu;
    pdu.push_back(static_cast<char>(kReadHoldingRegisters));
    pdu.push_back(static_cast<char>(2 * words.size()));
    for (const uint16_t word : words) put16(pdu, word);
    return framed(ctx, request, pdu);
}

std::string exception_frame(modbus_t* ctx, const uint8_t* request, uint8_t code) {
    // The function code follows the header; 0x03 is answered as 0x83.
    const int function = request[modbus_get_header_length(ctx)];
    std::string pdu;
    pdu.push_back(static_cast<char>((function | kExceptionFlag) & 0xFF));
    pdu.push_back(static_cast<char>(code));
    return framed(ctx, request, pdu);
}

std::string with_bad_crc(std::string rtu_frame) {
    // Flipping one bit of the CRC's last byte guarantees a mismatch while the data stays intact.
    if (!rtu_frame.empty()) rtu_frame.back() = static_cast<char>(rtu_frame.back() ^ 0x01);
    return rtu_frame;
}

}  // namespace sim
