#include "round/device_calls.h"

#include <utility>

#include "host/qrx_vdevice.h"
#include "round/round_output.h"

namespace vh {

void DeviceCalls::begin_round(bool restored) {
    restoring_ = restored;
    publications_.clear();
    stored_.clear();
    signal_calls_.clear();
    changes_.clear();
}

RoundEnd DeviceCalls::end_round(const RoundFacts& facts, const std::string& failure,
                                const LinkCounters& link) {
    RoundEnd end;
    end.facts = facts;
    end.facts.active_alarms = alarms_.active();
    end.facts.signals = static_cast<unsigned>(signal_calls_.size());
    end.publications = std::exchange(publications_, {});
    end.stored_images = std::exchange(stored_, {});
    end.signal_calls = std::exchange(signal_calls_, {});
    end.alarm_changes = std::exchange(changes_, {});
    end.completed = failure.empty() && !end.publications.empty();
    end.failure = end.completed    ? std::string()
                  : failure.empty() ? "the device ended the round without publishing"
                                    : failure;
    end.link = link;
    restoring_ = false;
    return end;
}

void DeviceCalls::on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                             bool) {
    publications_.push_back({data_id, std::string(reinterpret_cast<const char*>(data), len)});
}

void DeviceCalls::on_save_history(QRXVDevice& device, const unsigned char* data, unsigned int len) {
    stored_.push_back({device.DataId(), std::string(reinterpret_cast<const char*>(data), len)});
}

void DeviceCalls::on_check_threshold_bool(QRXVDevice&, int, const std::string& key,
                                          const std::string& alarm_id, const std::string& text,
                                          const std::string&, bool state, unsigned short ordinal) {
    const auto at = std::chrono::system_clock::now();
    signal_calls_.push_back({ordinal, key, alarm_id, text, state, at});
    const AlarmState::Change change = alarms_.update(key, state);
    if (restoring_) return;
    switch (change) {
        case AlarmState::Change::kBegins:
            changes_.push_back({true, key, alarm_id, text, ordinal, at});
            break;
        case AlarmState::Change::kEnds:
            changes_.push_back({false, key, alarm_id, text, ordinal, at});
            break;
        case AlarmState::Change::kNone:
            break;
    }
}

}  // namespace vh
