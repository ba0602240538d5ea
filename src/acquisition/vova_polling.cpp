// The device's side of a polling round: start it, take each answer in turn.

#include "acquisition/polling_sequence.h"
#include "plugin/vova.h"

// The read first, then the state: the answer comes only after this returns.
int VOVA::RefreshStatus() {
    const PollStep& first = first_step();
    modbus_read_registers(first.start, first.count);
    poll_step_ = first.step;
    return 1;
}

// Decode, then the state, then the next read, in this order.
int VOVA::process_payload(tab_type /*type*/, unsigned int count) {
    const PollStep* step = accepting_step(poll_step_, count);
    if (step == nullptr) return 1;
    decode_answer(*step, resp_regs_, record_);
    const PollStep* next = step_after(*step);
    if (next == nullptr) {
        RoundDone();
        return 0;
    }
    poll_step_ = next->step;
    modbus_read_registers(next->start, next->count);
    return 1;
}
