#pragma once
// Register words to record values. Arithmetic is single precision throughout:
// the register value is converted to float, then divided as float.

#include <cfloat>
#include <cstdint>

static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to single precision");

// One unsigned 16-bit register over its divisor.
inline float u16_over(uint16_t word, float divisor) { return static_cast<float>(word) / divisor; }

// Two registers, low word first, as one signed 32-bit value.
inline int32_t s32_low_high(uint16_t low, uint16_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | low);
}

// Two registers, low word first, signed 32-bit, over the divisor: the
// integer is rounded to the nearest float (ties to even), then divided.
inline float s32_low_high_over(uint16_t low, uint16_t high, float divisor) {
    return static_cast<float>(s32_low_high(low, high)) / divisor;
}
