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

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host_standin/device_observer.h"
#include "line/link_settings.h"
#include "round/alarm_state.h"

namespace vh {

struct RoundEnd;
struct RoundFacts;

struct Publication {
    int data_id;
    std::string image;
};

// A record the device asked the host to keep in its history.
struct StoredImage {
    uint32_t data_id;
    std::string image;
};

// One alarm signal call, whether or not it changed anything.
struct SignalCall {
    unsigned short ordinal = 0;  // the call's place in its round, from 1
    std::string key;
    std::string id;
    std::string text;
    bool state = false;
    std::chrono::system_clock::time_point at;  // when the call was made
};

struct AlarmChange {
    bool begins;  // false: it ends
    std::string key;
    std::string id;
    std::string text;
    unsigned short ordinal = 0;  // the signal call's place in its round, from 1
    std::chrono::system_clock::time_point at;  // when the call was made
};

class DeviceCalls : public host::DeviceObserver {
public:

    // Calls from now on belong to a new round. `restored`: the round of the
    // record restored at start-up, whose signal calls set the alarm state
    // and make no alarm changes.
    void begin_round(bool restored = false);

    // The round as it ended, with everything the device did in it (the
    // lists start empty again for the next round). It completed when the
    // line did not fail it and the device published.
    RoundEnd end_round(const RoundFacts& facts, const std::string& failure,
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
    std::vector<Publication> publications_;
    std::vector<StoredImage> stored_;
    std::vector<SignalCall> signal_calls_;
    std::vector<AlarmChange> changes_;
};

}  // namespace vh
