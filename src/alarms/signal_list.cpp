/*
 * Builds the signal list on the first call to alarm_signals and returns that same object
 * afterwards. RunCheckThreshold numbers signals along this order, so moving or inserting a row
 * renumbers those behind it.
 */
#include "alarms/signal_list.h"

#include "alarms/branch_signals.h"
#include "alarms/fixed_signals.h"

#include <utility>

namespace {

// Appends to both lists together, which keeps entry i of each on the same signal.
void add(AlarmSignalList& list, std::string key, std::string alarm_id, std::string text,
         uint16_t word, uint8_t bit) {
    list.texts.push_back({std::move(key), std::move(alarm_id), std::move(text)});
    list.bits.push_back({word, bit});
}

void add_fixed(AlarmSignalList& list, const TableRows<FixedSignal>& rows) {
    for (const FixedSignal& s : rows) add(list, s.key, s.alarm_id, s.text, s.word, s.bit);
}

void add_branches(AlarmSignalList& list) {
    for (unsigned position = 0; position < kBranchPositions; ++position) {
        const std::string name = branch_name(position);
        // Position 37 gives word 2, bit 5: its status word lies 4 bytes past the kind's word_set.
        const unsigned word = position / 16;
        const uint8_t bit = static_cast<uint8_t>(position % 16);
        for (const BranchKind& kind : kBranchKinds)
            add(list, name + kind.alarm_id, kind.alarm_id, name + kind.text_suffix,
                static_cast<uint16_t>(kind.word_set + 2 * word), bit);
    }
}

AlarmSignalList build_signal_list() {
    // Only sizes the reservation: a wrong sum would cost reallocations, not signals.
    const std::size_t signals = kFixedBeforeBranches.size +
                                kBranchPositions * kBranchKinds.size + kFixedAfterBranches.size;
    AlarmSignalList list;
    list.texts.reserve(signals);
    list.bits.reserve(signals);
    add_fixed(list, kFixedBeforeBranches);
    add_branches(list);
    add_fixed(list, kFixedAfterBranches);
    return list;
}

}  // namespace

const AlarmSignalList& alarm_signals() {
    static const AlarmSignalList list = build_signal_list();
    return list;
}
