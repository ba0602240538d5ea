#pragma once
// The 26 reads of a polling round and where each answer goes in the record.
//
// One row per read: the step number that awaits its answer, the register
// and count it reads, then its moves, each copying or converting a run of
// the answer's words into a record field. RefreshStatus issues the first
// row's read; each accepted answer is decoded, then the next row's read is
// issued. The last row issues none and completes the round.

#include <cstddef>
#include <cstdint>

#include "acquisition/vova_data.h"

enum class Decoder : uint8_t {
    kUnsigned16,        // word -> float / divisor
    kSigned32LowFirst,  // words (low, high) -> signed 32-bit -> float / divisor
    kRaw16,             // word copied unchanged into a status field
};

struct Move {
    uint16_t field;      // record offset of the first element it fills
    uint8_t first_word;  // where the run starts in the answer
    uint8_t values;      // how many record elements it fills; 0 marks an unused slot
    Decoder decoder;
    uint16_t divisor;    // 10, 100 or 1000; unused for raw words
};

// The most moves one answer needs (the 44 registers from 100).
constexpr std::size_t kMaxMovesPerStep = 7;

struct PollStep {
    uint8_t step;    // poll_step_ while this read's answer is awaited
    uint16_t start;  // the read: first register
    uint8_t count;   // and how many; an answer of any other count is ignored
    Move moves[kMaxMovesPerStep];  // used slots first
};

constexpr int kStepCount = 26;

// The step that RefreshStatus starts with: its read is the round's first.
const PollStep& first_step();

// The step numbered poll_step (1 to 26) if it accepts an answer of count
// registers; nullptr otherwise.
const PollStep* accepting_step(int poll_step, unsigned int count);

// The step whose read follows this step's answer; nullptr after the last.
const PollStep* step_after(const PollStep& step);

// Decodes one accepted answer into the record.
void decode_answer(const PollStep& step, const uint16_t* words, VOVA_Data_t& record);
