#pragma once
// Every alarm signal of a device, in the order the host receives them: the
// fixed rows up to "ENV", the 720 feed-out branch signals, the remaining
// fixed rows. Built once, shared by all devices, never changed.

#include <cstdint>
#include <string>
#include <vector>

struct AlarmSignal {
    std::string key;
    std::string alarm_id;
    std::string text;
    uint16_t word;  // record offset of the status word
    uint8_t bit;
};

const std::vector<AlarmSignal>& alarm_signals();
