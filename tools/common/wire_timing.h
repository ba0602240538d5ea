#pragma once
// How long bytes take on a serial line: each character is a start bit, its
// data bits, a parity bit when there is parity, and its stop bits; Modbus RTU
// frames are apart by 3.5 characters of silence, and by a fixed 1.75 ms
// above 19,200 baud.

#include <chrono>
#include <cstddef>

namespace tool {

struct SerialFraming {
    int baud = 9600;
    char parity = 'N';  // 'N', 'E' or 'O'
    int data_bits = 8;
    int stop_bits = 1;
};

inline int bits_per_character(const SerialFraming& f) {
    return 1 + f.data_bits + (f.parity == 'N' ? 0 : 1) + f.stop_bits;
}

// The time `bytes` characters take on the line.
inline std::chrono::nanoseconds line_time(const SerialFraming& f, std::size_t bytes) {
    const long double seconds =
        static_cast<long double>(bytes) * bits_per_character(f) / static_cast<long double>(f.baud);
    return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9L + 0.5L));
}

// The silence that ends a frame.
inline std::chrono::nanoseconds frame_silence(const SerialFraming& f) {
    if (f.baud > 19200) return std::chrono::microseconds(1750);
    const long double seconds = 3.5L * bits_per_character(f) / static_cast<long double>(f.baud);
    return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9L + 0.5L));
}

}  // namespace tool
