#pragma once
// Every alarm signal of a device, in the order the host receives them: the
// fixed rows up to "ENV", the 720 feed-out branch signals, the remaining
// fixed rows. Built once, shared by all devices, never changed.
//
// Two parallel lists, entry i of each belonging to signal i. Each round reads
// every signal's status bit but only hands its strings on by reference, so
// the bits are kept apart, small and together (about 3 KiB) instead of
// spread over the strings' 80 KiB, which a round would otherwise walk.

#include <cstdint>
#include <string>
#include <vector>

struct AlarmSignalText {
    std::string key;
    std::string alarm_id;
    std::string text;
};

// The signal's state: bit `bit` of the status word at record offset `word`.
struct StatusBit {
    uint16_t word;
    uint8_t bit;
};

struct AlarmSignalList {
    std::vector<AlarmSignalText> texts;
    std::vector<StatusBit> bits;
};

const AlarmSignalList& alarm_signals();
