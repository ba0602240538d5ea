#pragma once
// The cabinet's fixed alarm signals: one row per status bit that the unit
// reports, in the order the host receives them.

#include <cstddef>
#include <cstdint>

struct FixedSignal {
    const char* key;       // unique among all the device's signals
    const char* alarm_id;  // five digits, shared by many signals
    const char* text;      // UTF-8, the alarm's wording
    uint16_t word;         // record offset of the 16-bit status word
    uint8_t bit;           // 0 (least significant) to 15
};

constexpr std::size_t kFixedSignalCount = 92;
// Rows 0..78 come before the feed-out branch signals, the rest after them.
constexpr std::size_t kFixedBeforeBranches = 79;

extern const FixedSignal kFixedSignals[kFixedSignalCount];
