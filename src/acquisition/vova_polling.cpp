// The device's side of a polling round: start it, take each answer in turn.

#include "acquisition/polling_sequence.h"
#include "plugin/vova.h"

int VOVA::RefreshStatus() {
    modbus_read_registers(kFirstReadStart, kFirstReadCount);
    poll_step_ = 1;
    return 1;
}

int VOVA::process_payload(tab_type /*type*/, unsigned int count) {
    const PollStep* step = accepting_step(poll_step_, count);
    if (step == nullptr) return 1;
    decode_answer(*step, resp_regs_, record_);
    if (is_last_step(*step)) {
        RoundDone();
        return 0;
    }
    poll_step_ += 1;
    modbus_read_registers(step->next_start, step->next_count);
    return 1;
}
