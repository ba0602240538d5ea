#pragma once
// The feed-out side: 144 branch positions, five alarm kinds each. Bit b of
// word w in a kind's word set belongs to position 16w + b.

#include <cstddef>
#include <cstdint>
#include <string>

struct BranchKind {
    const char* alarm_id;
    const char* text_suffix;
    uint16_t word_set;  // record offset of the kind's nine status words
};

constexpr std::size_t kBranchKindCount = 5;
constexpr unsigned kBranchPositions = 144;
constexpr unsigned kBranchesPerGroup = 72;

extern const BranchKind kBranchKinds[kBranchKindCount];

// "Q<group>F<branch>": positions 0..71 are Q1F1..Q1F72, 72..143 Q2F1..Q2F72.
std::string branch_name(unsigned position);
