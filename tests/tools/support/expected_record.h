#pragma once
// The record a round must publish, built here from the simulated cabinet's
// registers by the record's own rules, without the plugin or the host:
// unsigned registers over their divisor, signed 32-bit pairs (low word
// first) over 10, status words copied raw; little-endian throughout.
// Offsets 0 to 5437: the time stamp is the host's and checked apart.

#include <cstdint>
#include <cstring>
#include <string>

#include "register_bank.h"

namespace tooltest {

constexpr std::size_t kRecordSize = 5445;
constexpr std::size_t kStampOffset = 5438;

struct UnsignedRun {
    int first_register;
    int count;
    std::size_t offset;
    float divisor;
};

struct SignedRun {  // pairs from first_register, low word first, over 10
    int first_register;
    int count;
    std::size_t offset;
};

struct RawRun {
    int first_register;
    int count;
    std::size_t offset;
};

constexpr UnsignedRun kUnsignedRuns[] = {
    {100, 3, 4, 1000.0f},    {103, 15, 16, 10.0f},     {118, 1, 76, 100.0f},
    {119, 3, 80, 10.0f},     {122, 1, 92, 1000.0f},    {123, 9, 96, 10.0f},
    {844, 72, 140, 10.0f},   {916, 72, 428, 10.0f},    {1564, 72, 716, 10.0f},
    {1636, 72, 1004, 10.0f}, {700, 72, 1292, 1000.0f}, {772, 72, 1580, 1000.0f},
    {988, 72, 1868, 10.0f},  {1060, 72, 2156, 10.0f},  {1132, 72, 2444, 10.0f},
    {1204, 72, 2732, 10.0f}, {1276, 72, 3020, 10.0f},  {1348, 72, 3308, 10.0f},
    {1420, 72, 3596, 10.0f}, {1492, 72, 3884, 10.0f},
};

// All 72 values of each 32-bit block are polled, those of 1852 included.
constexpr SignedRun kSignedRuns[] = {
    {140, 2, 132}, {1708, 72, 4172}, {1852, 72, 4460}, {1996, 72, 4748}, {2140, 72, 5036},
};

constexpr RawRun kRawRuns[] = {
    {650, 2, 5324},  {653, 2, 5328},  {656, 2, 5332},  {659, 3, 5336},  {4813, 9, 5342},
    {4741, 9, 5360}, {4759, 9, 5378}, {4777, 9, 5396}, {4795, 9, 5414}, {4822, 3, 5432},
};

inline void put_le32(std::string& image, std::size_t offset, uint32_t bits) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

inline void put_float(std::string& image, std::size_t offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_le32(image, offset, bits);
}

// Bytes 0 to 5437 of the record of a round served from `regs`.
inline std::string expected_record(const sim::RegisterBank& regs, uint32_t data_id) {
    std::string image(kStampOffset, '\0');
    put_le32(image, 0, data_id);
    for (const UnsignedRun& run : kUnsignedRuns)
        for (int i = 0; i < run.count; ++i) {
            const float value = static_cast<float>(regs.get(run.first_register + i)) / run.divisor;
            put_float(image, run.offset + 4u * i, value);
        }
    for (const SignedRun& run : kSignedRuns)
        for (int i = 0; i < run.count; ++i) {
            const uint32_t low = regs.get(run.first_register + 2 * i);
            const uint32_t high = regs.get(run.first_register + 2 * i + 1);
            const auto pair = static_cast<int32_t>(high << 16 | low);
            put_float(image, run.offset + 4u * i, static_cast<float>(pair) / 10.0f);
        }
    for (const RawRun& run : kRawRuns)
        for (int i = 0; i < run.count; ++i) {
            const uint16_t word = regs.get(run.first_register + i);
            image[run.offset + 2u * i] = static_cast<char>(word & 0xFF);
            image[run.offset + 2u * i + 1] = static_cast<char>(word >> 8);
        }
    return image;
}

}  // namespace tooltest
