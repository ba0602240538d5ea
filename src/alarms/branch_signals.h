#pragma once
// The feed-out side: 144 branch positions, five alarm kinds each. Bit b of
// word w in a kind's word set belongs to position 16w + b.

#include <cstdint>
#include <string>

#include "alarms/table_rows.h"

struct BranchKind {
    const char* alarm_id;
    const char* text_suffix;
    uint16_t word_set;  // record offset of the kind's nine status words
};

constexpr unsigned kBranchPositions = 144;
constexpr unsigned kBranchesPerGroup = 72;

// The five kinds, in the order each branch reports them.
extern const TableRows<BranchKind> kBranchKinds;

// "Q<group>F<branch>": positions 0..71 are Q1F1..Q1F72, 72..143 Q2F1..Q2F72.
std::string branch_name(unsigned position);
