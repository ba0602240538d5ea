/*
 * Tells whether a read falls wholly inside one answered range, and splits signed 32-bit values
 * over two neighbouring registers.
 */
#include "register_bank.h"

namespace sim {

bool RegisterBank::answers(int start, int count) {
    if (count < 1) return false;
    // Start 140 with count 5 ends at 144, past 143, so it is refused.
    const int last = start + count - 1;
    for (const RegisterRange& range : kAnsweredRanges)
        if (start >= range.first && last <= range.last) return true;
    return false;
}

int32_t RegisterBank::get_s32(int low_reg) const {
    const uint32_t bits = static_cast<uint32_t>(get(low_reg + 1)) << 16 | get(low_reg);
    return static_cast<int32_t>(bits);
}

void RegisterBank::set_s32(int low_reg, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    set(low_reg, static_cast<uint16_t>(bits & 0xFFFFu));
    set(low_reg + 1, static_cast<uint16_t>(bits >> 16));
}

}  // namespace sim
