#include "cabinet_model.h"

#include <cstddef>

namespace sim {

// Levels in register units; the record divides them by 10, 100 or 1000.
const AnalogRun kAnalogRuns[] = {
    {100, 3, 975, 20, 4},     // power factors, /1000
    {103, 3, 2300, 8, 6},     // phase voltages, /10: about 230 V
    {106, 3, 3984, 10, 8},    // line voltages, /10: about 398 V
    {109, 3, 1250, 150, 20},  // phase currents, /10: about 125 A
    {112, 1, 85, 0, 10},      // neutral current, /10
    {113, 1, 12, 0, 3},       // neutral-to-earth voltage, /10
    {114, 4, 280, 40, 6},     // active power, /10 kW
    {118, 1, 5000, 0, 3},     // frequency, /100: 50.00 Hz
    {119, 3, 2298, 8, 6},     // incoming line 1 voltages, /10
    {122, 1, 21, 0, 3},       // unbalance, /1000
    {123, 3, 2302, 8, 6},     // incoming line 2 voltages, /10
    {126, 6, 610, 90, 15},    // incoming line currents, /10
    {700, 144, 900, 90, 4},   // feed-out power factors, /1000
    {844, 864, 80, 520, 6},   // feed-out currents and powers, /10
};
const std::size_t kAnalogRunCount = sizeof kAnalogRuns / sizeof kAnalogRuns[0];

const CounterRun kCounterRuns[] = {
    {140, 1, 12345678, 0, 7},      // imported energy, /10 kWh
    {142, 1, -43210, 0, -1},       // net energy, exported: negative
    {1708, 288, 100000, 2500, 3},  // feed-out energies, /10 kWh
};
const std::size_t kCounterRunCount = sizeof kCounterRuns / sizeof kCounterRuns[0];

const StatusBlink kStatusBlinks[] = {
    {651, 3, 2, 2},   // input phase A voltage above its upper limit
    {659, 2, 3, 2},   // an input switch open
    {4813, 4, 2, 3},  // feed-out switch of branch position 4 open
    {4779, 9, 3, 1},  // feed-out current above the upper limit, position 41
    {4823, 1, 4, 2},  // a feed-out monitoring unit not answering
    {661, 0, 5, 1},   // temperature above its upper limit
};
const std::size_t kStatusBlinkCount = sizeof kStatusBlinks / sizeof kStatusBlinks[0];

const StatusWord kStatusWords[] = {
    {660, 0x0005},
};
const std::size_t kStatusWordCount = sizeof kStatusWords / sizeof kStatusWords[0];

namespace {

bool is_pinned(const PinnedRegisters& pinned, int reg) {
    const auto index = static_cast<std::size_t>(reg - RegisterBank::kFirst);
    return index < pinned.size() && pinned[index];
}

void set_free(RegisterBank& bank, const PinnedRegisters& pinned, int reg, uint16_t value) {
    if (!is_pinned(pinned, reg)) bank.set(reg, value);
}

// A repeatable offset in -wobble..wobble for a register in a round.
int wobble_of(int reg, int round, int wobble) {
    if (wobble == 0 || round == 0) return 0;
    uint32_t x = static_cast<uint32_t>(reg) * 2654435761u ^ static_cast<uint32_t>(round) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<int>(x % static_cast<uint32_t>(2 * wobble + 1)) - wobble;
}

bool blink_on(const StatusBlink& blink, int round) {
    if (round < 1) return false;
    const int in_cycle = (round - 1) % kBlinkCycle + 1;
    return in_cycle >= blink.first_round && in_cycle < blink.first_round + blink.rounds_on;
}

void set_round(RegisterBank& bank, int round, const PinnedRegisters& pinned) {
    for (std::size_t r = 0; r < kAnalogRunCount; ++r) {
        const AnalogRun& run = kAnalogRuns[r];
        for (int i = 0; i < run.count; ++i) {
            const int reg = run.first + i;
            const int value =
                run.level + (i * 13) % (run.spread + 1) + wobble_of(reg, round, run.wobble);
            set_free(bank, pinned, reg, static_cast<uint16_t>(value));
        }
    }
    for (std::size_t r = 0; r < kCounterRunCount; ++r) {
        const CounterRun& run = kCounterRuns[r];
        for (int i = 0; i < run.pairs; ++i) {
            const int low = run.first_low + 2 * i;
            if (is_pinned(pinned, low) || is_pinned(pinned, low + 1)) continue;
            bank.set_s32(low, run.start + i * run.spacing + round * run.step * (1 + i % 5));
        }
    }
    for (std::size_t w = 0; w < kStatusWordCount; ++w)
        set_free(bank, pinned, kStatusWords[w].reg, kStatusWords[w].value);
    for (std::size_t b = 0; b < kStatusBlinkCount; ++b) {
        const StatusBlink& blink = kStatusBlinks[b];
        if (is_pinned(pinned, blink.reg)) continue;
        const auto mask = static_cast<uint16_t>(1u << blink.bit);
        const uint16_t word = bank.get(blink.reg);
        bank.set(blink.reg,
                 static_cast<uint16_t>(blink_on(blink, round) ? word | mask : word & ~mask));
    }
}

}  // namespace

void load_defaults(RegisterBank& bank, const PinnedRegisters& pinned) {
    set_round(bank, 0, pinned);
}

void apply_round(RegisterBank& bank, int round, const PinnedRegisters& pinned) {
    set_round(bank, round, pinned);
}

}  // namespace sim
