#pragma once
// The answers of one polling round, built once from a synthetic register map,
// so that a benchmark loop does nothing but hand them to the device.

#include <cstdint>
#include <vector>

#include "round_reads.h"
#include "host/sp_modbus.h"
#include "host_standin/device_access.h"

namespace bench {

// A register value that varies across the map and sets some status bits.
inline uint16_t register_value(int reg) { return static_cast<uint16_t>(reg * 7919 + 13); }

// The answer to a read of count registers from start.
inline std::vector<uint16_t> answer(int start, int count) {
    std::vector<uint16_t> words(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) words[static_cast<std::size_t>(i)] = register_value(start + i);
    return words;
}

// Every read a round makes, answered in advance and found by its start
// register in constant time.
class RoundAnswers {
public:
    static constexpr int kHighestStart = 4813;

    RoundAnswers() : by_start_(kHighestStart + 1) {}

    const std::vector<uint16_t>& at(int start, int count) {
        std::vector<uint16_t>& slot = by_start_.at(static_cast<std::size_t>(start));
        if (slot.size() != static_cast<std::size_t>(count)) slot = answer(start, count);
        return slot;
    }

private:
    std::vector<std::vector<uint16_t>> by_start_;
};

// One round as a host drives it: start it, then answer each read the device
// asks for after the call that asked has returned.
inline void run_round(SPModbus& device, RoundAnswers& answers) {
    device.RefreshStatus();
    host::ReadRequest read{};
    while (host::take_pending_read(device, read)) {
        const auto& words = answers.at(read.start, read.count);
        host::deliver_registers(device, words.data(), static_cast<unsigned>(words.size()));
    }
}

// The answers of a round's reads, in the round's order, as the floor takes them.
inline void round_inputs(RoundAnswers& answers, const uint16_t* inputs[26]) {
    for (int i = 0; i < rounds::kRoundReadCount; ++i)
        inputs[i] = answers.at(rounds::kRoundReads[i].start, rounds::kRoundReads[i].count).data();
}

}  // namespace bench
