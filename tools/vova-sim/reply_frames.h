#pragma once
// The frames the simulated unit sends, built here rather than by libmodbus's
// server so that the server can trace and pace every byte, and send the
// replies of a broken unit too (a register answer of the wrong length, an RTU
// frame with a wrong CRC, a reply kept back to be sent late).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <modbus.h>

namespace sim {

// The whole frame answering `request` with `words`, framed as `ctx` frames
// (TCP: the request's transaction number and unit; RTU: with its CRC).
std::string registers_frame(modbus_t* ctx, const uint8_t* request,
                            const std::vector<uint16_t>& words);

// The exception `code` in answer to `request`.
std::string exception_frame(modbus_t* ctx, const uint8_t* request, uint8_t code);

// An RTU frame from registers_frame with its CRC made wrong.
std::string with_bad_crc(std::string rtu_frame);

bool is_rtu(modbus_t* ctx);

}  // namespace sim
