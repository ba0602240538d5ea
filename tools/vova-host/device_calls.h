#pragma once
// The host's side of every call the device makes: publications are kept
// for the round's report, alarm signals go to the alarm state and the alarm
// log, records to be stored go to the history. The record of a round
// restored from history (round 0) is not stored again: it is no new reading.

#include <cstdint>
#include <string>
#include <vector>

#include "host_standin/device_observer.h"

namespace vh {

class AlarmLog;
class AlarmState;
class HistoryStore;

struct Publication {
    int data_id;
    std::string image;
};

struct AlarmChange {
    bool begins;  // false: it ends
    std::string key;
    std::string id;
    std::string text;
};

class DeviceCalls : public host::DeviceObserver {
public:
    DeviceCalls(AlarmState& alarms, AlarmLog* alarm_log, HistoryStore* history)
        : alarms_(alarms), alarm_log_(alarm_log), history_(history) {}

    // Calls from now on belong to round `round` (0: a restored cache image).
    void begin_round(int round);

    // What the round brought; each take empties its list.
    std::vector<Publication> take_publications();
    std::vector<AlarmChange> take_alarm_changes();
    std::vector<std::string> take_history_failures();  // records that could not be stored
    unsigned signals() const { return signals_; }

    void on_send_sp(QRXVDevice& device, int data_id, const unsigned char* data, unsigned int len,
                    bool flag) override;
    void on_save_history(QRXVDevice& device, const unsigned char* data, unsigned int len) override;
    void on_check_threshold_bool(QRXVDevice& device, int kind, const std::string& key,
                                 const std::string& alarm_id, const std::string& text,
                                 const std::string& text2, bool state,
                                 unsigned short ordinal) override;

private:
    AlarmState& alarms_;
    AlarmLog* alarm_log_;
    HistoryStore* history_;
    int round_ = 0;
    unsigned signals_ = 0;
    std::vector<Publication> publications_;
    std::vector<AlarmChange> changes_;
    std::vector<std::string> history_failures_;
};

}  // namespace vh
