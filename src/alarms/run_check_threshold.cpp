// Each round, every alarm signal goes to the host with its present state.

#include <cstdint>
#include <cstring>

#include "alarms/signal_list.h"
#include "plugin/vova.h"

// Walks the status bits and the texts in step, so both lists must keep equal length and order.
void VOVA::RunCheckThreshold() {
    const auto* record = reinterpret_cast<const unsigned char*>(&record_);
    const AlarmSignalList& signals = alarm_signals();
    const AlarmSignalText* signal = signals.texts.data();
    for (const StatusBit& at : signals.bits) {
        uint16_t word;
        // memcpy keeps the read valid at any byte offset, aligned or not.
        std::memcpy(&word, record + at.word, sizeof word);
        const bool state = (word >> at.bit) & 1u;
        const unsigned short ordinal = signal_seq_;
        // RoundDone sets the counter to 1 beforehand, so the first signal gets ordinal 1.
        signal_seq_ = static_cast<unsigned short>(ordinal + 1);
        CheckThresholdBool(1, signal->key, signal->alarm_id, signal->text, signal->text, state,
                           ordinal);
        ++signal;
    }
}
