/*
 * Receives the device's calls during a round and sorts them: publications, alarm changes and
 * storage failures are queued for the caller, while alarm signals also go to the log and records
 * to the history. begin_round() must come first, since later calls are filed under its round
 * number. The take functions hand over a queue and leave it empty.
 */
#include "device_calls.h"

#include <utility>

#include "alarm_log.h"
#include "alarm_state.h"
#include "history_store.h"
#include "host/qrx_vdevice.h"

namespace vh {

void DeviceCalls::begin_round(int round) {
    round_ = round;
    signals_ = 0;
}

std::vector<Publication> DeviceCalls::take_publications() {
    return std::exchange(publications_, {});
}
std::vector<AlarmChange> DeviceCalls::take_alarm_changes() { return std::exchange(changes_, {}); }
std::vector<std::string> DeviceCalls::take_history_failures() {
    return std::exchange(history_failures_, {});
}

void DeviceCalls::on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                             bool) {
    // The bytes are copied with their length, so zero bytes inside the image are kept and the
    // device may reuse its buffer.
    publications_.push_back({data_id, std::string(reinterpret_cast<const char*>(data), len)});
}

void DeviceCalls::on_save_history(QRXVDevice& device, const unsigned char* data, unsigned int len) {
    if (history_ == nullptr || round_ == 0) return;
    try {
        history_->save(device.DataId(), data, len);
    } catch (const HistoryError& e) {
        // Kept for the round's report instead of being thrown back through the device's own code.
        history_failures_.push_back(e.what());
    }
}

void DeviceCalls::on_check_threshold_bool(QRXVDevice&, int, const std::string& key,
                                          const std::string& alarm_id, const std::string& text,
                                          const std::string&, bool state, unsigned short ordinal) {
    // Each call counts and is logged, even when the state is unchanged; changes_ gets an entry
    // just when update() reports a begin or an end.
    ++signals_;
    if (alarm_log_ != nullptr) alarm_log_->write(round_, ordinal, key, alarm_id, text, state);
    switch (alarms_.update(key, state)) {
        case AlarmState::Change::kBegins:
            changes_.push_back({true, key, alarm_id, text});
            break;
        case AlarmState::Change::kEnds:
            changes_.push_back({false, key, alarm_id, text});
            break;
        case AlarmState::Change::kNone:
            break;
    }
}

}  // namespace vh
