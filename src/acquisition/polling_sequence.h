#pragma once
// The 26 reads of a polling round and where each answer goes in the record.
//
// A step expects one answer of a fixed register count; its moves copy or
// convert runs of the answer's words into record fields; then it issues the
// next read. The last step issues none and completes the round.

#include <cstddef>
#include <cstdint>

#include "acquisition/vova_data.h"

enum class Form : uint8_t {
    kUnsigned16,        // word -> float / divisor
    kSigned32LowFirst,  // words (low, high) -> signed 32-bit -> float / divisor
    kRaw16,             // word copied unchanged into a status field
};

struct Move {
    Form form;
    uint8_t first_word;  // where the run starts in the answer
    uint8_t values;      // how many record elements it fills
    uint16_t field;      // record offset of the first element it fills
    uint16_t divisor;    // 10, 100 or 1000; unused for raw words
};

struct PollStep {
    uint8_t expected_count;  // registers in the answer this step accepts
    uint8_t first_move;      // its moves in kMoves
    uint8_t moves;
    uint16_t next_start;     // the read it issues; next_count 0 for none
    uint8_t next_count;
};

constexpr int kFirstReadStart = 100;
constexpr int kFirstReadCount = 44;
constexpr int kStepCount = 26;

// The step numbered poll_step (1 to 26) if it accepts an answer of count
// registers; nullptr otherwise.
const PollStep* accepting_step(int poll_step, unsigned int count);
bool is_last_step(const PollStep& step);

// Decodes one accepted answer into the record.
void decode_answer(const PollStep& step, const uint16_t* words, VOVA_Data_t& record);
