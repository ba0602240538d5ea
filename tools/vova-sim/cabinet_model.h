#pragma once
// What a healthy cabinet's registers hold, and how they move from one
// polling round to the next: analog readings wobble a little around their
// level, energy counters count up, and a few status bits come and go in a
// fixed six-round cycle so that alarms begin and end.

#include <cstdint>
#include <vector>

#include "register_bank.h"

namespace sim {

// Registers kept as they are, whatever the round (set by a scenario).
using PinnedRegisters = std::vector<bool>;  // indexed by register - RegisterBank::kFirst

// A run of unsigned readings: element i sits at level + (i * 13) % (spread + 1),
// and each round moves it by up to +-wobble.
struct AnalogRun {
    int first;
    int count;
    uint16_t level;
    uint16_t spread;
    uint16_t wobble;
};

// A run of signed 32-bit counters in register pairs (low word first):
// pair i starts at start + i * spacing and grows by step * (1 + i % 5) a round.
struct CounterRun {
    int first_low;
    int pairs;
    int32_t start;
    int32_t spacing;
    int32_t step;
};

// A status bit that is set in rounds first_round .. first_round + rounds_on - 1
// of every cycle of kBlinkCycle rounds (rounds count from 1).
struct StatusBlink {
    int reg;
    int bit;
    int first_round;
    int rounds_on;
};

// A status word's value apart from its blinking bits.
struct StatusWord {
    int reg;
    uint16_t value;
};

inline constexpr int kBlinkCycle = 6;

extern const AnalogRun kAnalogRuns[];
extern const std::size_t kAnalogRunCount;
extern const CounterRun kCounterRuns[];
extern const std::size_t kCounterRunCount;
extern const StatusBlink kStatusBlinks[];
extern const std::size_t kStatusBlinkCount;
extern const StatusWord kStatusWords[];
extern const std::size_t kStatusWordCount;

// The registers as they are before the first round (round 0: every blink off).
void load_defaults(RegisterBank& bank, const PinnedRegisters& pinned);

// The registers of round `round` (1, 2, ...); pinned registers are left alone.
void apply_round(RegisterBank& bank, int round, const PinnedRegisters& pinned);

}  // namespace sim
