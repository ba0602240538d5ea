#pragma once
// The simulated cabinet's holding registers 100 to 4824, and which of them
// the monitoring unit answers for: the ranges a polling round reads.

#include <array>
#include <cstdint>

namespace sim {

struct RegisterRange {
    int first;
    int last;  // inclusive
};

// The registers the unit answers for; a read touching any other is refused.
inline constexpr std::array<RegisterRange, 5> kAnsweredRanges = {{
    {100, 143},
    {650, 661},
    {700, 2283},
    {4741, 4803},
    {4813, 4824},
}};

class RegisterBank {
public:
    static constexpr int kFirst = 100;
    static constexpr int kLast = 4824;
    static constexpr int kSize = kLast - kFirst + 1;

    static bool holds(int reg) { return reg >= kFirst && reg <= kLast; }
    // True when every register of the read lies in one answered range.
    static bool answers(int start, int count);

    uint16_t get(int reg) const { return words_[static_cast<unsigned>(reg - kFirst)]; }
    void set(int reg, uint16_t value) { words_[static_cast<unsigned>(reg - kFirst)] = value; }
    void fill(uint16_t value) { words_.fill(value); }

    // A signed 32-bit value in two registers, low word first.
    int32_t get_s32(int low_reg) const;
    void set_s32(int low_reg, int32_t value);

    bool operator==(const RegisterBank& other) const { return words_ == other.words_; }

private:
    std::array<uint16_t, kSize> words_{};
};

}  // namespace sim
