#pragma once
// The CRC-16 that ends a Modbus RTU frame (polynomial 0xA001 reflected,
// starting at 0xFFFF); it goes on the wire low byte first.

#include <cstddef>
#include <cstdint>

namespace tool {

inline uint16_t rtu_crc(const uint8_t* bytes, std::size_t n) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                                  : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

}  // namespace tool
