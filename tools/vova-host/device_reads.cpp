/*
 * Finds out what a device polls by playing its line: RefreshStatus() starts the round, and each
 * answer of zeros leads the device to its next read. The list then yields the time these frames
 * need on a serial wire.
 */
#include "device_reads.h"

#include "wire_timing.h"

namespace vh {

// The device asks for its next read only once the last one is answered.
std::vector<host::ReadRequest> reads_of_a_round(SPModbus& device) {
    // Stops a device that would go on asking for ever.
    constexpr unsigned kMostReads = 1000;
    std::vector<host::ReadRequest> reads;
    const uint16_t zeros[host::kMaxRegisters] = {};
    device.RefreshStatus();
    host::ReadRequest request{};
    while (reads.size() < kMostReads && host::take_pending_read(device, request)) {
        reads.push_back(request);
        // A count that cannot be answered is still listed, and the round ends there.
        if (request.count < 1 || request.count > static_cast<int>(host::kMaxRegisters)) break;
        host::deliver_registers(device, zeros, static_cast<unsigned>(request.count));
    }
    return reads;
}

WireTime wire_time(const SerialEndpoint& line, const std::vector<host::ReadRequest>& reads) {
    const tool::SerialFraming framing{line.baud, line.parity, line.data_bits, line.stop_bits};
    WireTime time;
    // A read of 72 registers adds 8 + 5 + 144 = 157 bytes.
    for (const auto& read : reads) time.bytes += 8 + 5 + 2 * static_cast<std::size_t>(read.count);
    time.silences = 2 * reads.size();
    time.took = tool::line_time(framing, time.bytes) + time.silences * tool::frame_silence(framing);
    return time;
}

}  // namespace vh
