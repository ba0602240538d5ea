#pragma once
// The replies of a broken unit, which libmodbus's server never sends: a
// register answer of the wrong length, and frames the server writes itself
// (an RTU frame with a wrong CRC, a reply kept back to be sent late).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <modbus.h>

namespace sim {

// Answers `request`, a read of holding registers, as though it had asked
// for `count` registers from its start (taken from `mapping`).
void reply_with_count(modbus_t* ctx, const uint8_t* request, int length, int count,
                      modbus_mapping_t* mapping);

// The whole frame answering `request` with `words`, framed as `ctx` frames
// (TCP: the request's transaction number; RTU: with its CRC).
std::string registers_frame(modbus_t* ctx, const uint8_t* request,
                            const std::vector<uint16_t>& words);

// An RTU frame from registers_frame with its CRC made wrong.
std::string with_bad_crc(std::string rtu_frame);

bool is_rtu(modbus_t* ctx);

// The Modbus RTU CRC of `n` bytes (sent low byte first).
uint16_t modbus_crc(const uint8_t* bytes, std::size_t n);

}  // namespace sim
