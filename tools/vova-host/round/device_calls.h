#pragma once
// The host's side of every call the device makes, collected for the end of
// the round: the records it published, the records it asked to store, every
// alarm signal call, and the alarm changes those calls make (against the
// alarm state it keeps). Nothing is written here: the round's outputs write it all
// when the round ends (round_output.h).
//
// The record restored from history at start-up is the alarm state the last
// run stopped with: its round sets the state and announces nothing, so that
// an alarm on before the stop and still on is never said to begin again, and
// the first polled round tells only what changed since (begins or ends).

#include <deque>
#include <string>

#include "host_standin/device_observer.h"
#include "line/link_settings.h"
#include "round/alarm_state.h"
#include "round/round_end.h"

namespace vh {

class DeviceCalls : public host::DeviceObserver {
public:

    // Calls from now on belong to a new round. `restored`: the round of the
    // record restored at start-up, whose signal calls set the alarm state
    // and make no alarm changes.
    void begin_round(bool restored = false);

    // The round as it ended, with everything the device did in it. It
    // completed when the line did not fail it and the device published.
    // The round's end is kept here, its lists' slots reused from round to
    // round: it is valid until the next begin_round, and an output that
    // keeps any of it past its round copies it. The caller fills in whose
    // round it is, and the reads it answered from (round_end.h).
    RoundEnd& end_round(const RoundFacts& facts, const std::string& failure,
                        const LinkCounters& link);

    void on_send_sp(QRXVDevice& device, int data_id, const unsigned char* data, unsigned int len,
                    bool flag) override;
    void on_save_history(QRXVDevice& device, const unsigned char* data, unsigned int len) override;
    void on_check_threshold_bool(QRXVDevice& device, int kind, const std::string& key,
                                 const std::string& alarm_id, const std::string& text,
                                 const std::string& text2, bool state,
                                 unsigned short ordinal) override;

private:
    AlarmState alarms_;  // every signal key's latest state, across rounds
    bool restoring_ = false;  // the round is the restored record's
    bool signal_calls_fitted_ = false;
    RoundEnd end_;  // the round being collected, then ended
    // The names of signal call i of a round when the run's pool is full:
    // only then used, their room kept from round to round.
    std::deque<SignalNames> own_names_;
};

}  // namespace vh
