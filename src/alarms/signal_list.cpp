#include "alarms/signal_list.h"

#include "alarms/branch_signals.h"
#include "alarms/fixed_signals.h"

namespace {

void add_fixed(std::vector<AlarmSignal>& list, std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
        const FixedSignal& s = kFixedSignals[row];
        list.push_back({s.key, s.alarm_id, s.text, s.word, s.bit});
    }
}

void add_branches(std::vector<AlarmSignal>& list) {
    for (unsigned position = 0; position < kBranchPositions; ++position) {
        const std::string name = branch_name(position);
        const unsigned word = position / 16;
        const auto bit = static_cast<uint8_t>(position % 16);
        for (const BranchKind& kind : kBranchKinds)
            list.push_back({name + kind.alarm_id, kind.alarm_id, name + kind.text_suffix,
                            static_cast<uint16_t>(kind.word_set + 2 * word), bit});
    }
}

std::vector<AlarmSignal> build_signal_list() {
    std::vector<AlarmSignal> list;
    list.reserve(kFixedSignalCount + kBranchPositions * kBranchKindCount);
    add_fixed(list, 0, kFixedBeforeBranches);
    add_branches(list);
    add_fixed(list, kFixedBeforeBranches, kFixedSignalCount);
    return list;
}

}  // namespace

const std::vector<AlarmSignal>& alarm_signals() {
    static const std::vector<AlarmSignal> list = build_signal_list();
    return list;
}
