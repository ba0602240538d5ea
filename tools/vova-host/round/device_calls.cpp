/*
 * Gathers what a device does during one round into a single RoundEnd that is reused from round to
 * round. begin_round empties the lists, the on_ callbacks fill them as the device calls, and
 * end_round adds the facts and the verdict and hands the result out by reference. The alarm state
 * is the part that carries over, so each signal call is judged against the rounds before it.
 */
#include "round/device_calls.h"

#include "host/qrx_vdevice.h"

namespace vh {

void DeviceCalls::begin_round(bool restored) {
    restoring_ = restored;
    end_.publications.clear();
    end_.stored_images.clear();
    end_.signal_calls.clear();
    end_.alarm_changes.clear();
    end_.reads.clear();
}

RoundEnd& DeviceCalls::end_round(const RoundFacts& facts, const std::string& failure,
                                 const LinkCounters& link) {
    end_.facts = facts;
    // These two are set after the whole struct is copied, or the caller's values would overwrite
    // them.
    end_.facts.active_alarms = alarms_.active();
    end_.facts.signals = static_cast<unsigned>(end_.signal_calls.size());
    // Cleared because end_ still holds what was filled in for the round before.
    end_.cabinet = nullptr;
    end_.restored_at.reset();
    end_.completed = failure.empty() && !end_.publications.empty();
    if (end_.completed)
        end_.failure.clear();
    else if (failure.empty())
        end_.failure = "the device ended the round without publishing";
    else
        end_.failure = failure;
    end_.failure_ends_run = false;
    end_.link = link;
    // Done once, and only after a completed round, since one cut short may have made fewer signal
    // calls than usual.
    if (end_.completed && !signal_calls_fitted_) {
        end_.signal_calls.fit();  // 812 slots a cabinet, not the 1,024 of a doubled vector
        signal_calls_fitted_ = true;
    }
    restoring_ = false;
    return end_;
}

void DeviceCalls::on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                             bool) {
    Publication& publication = end_.publications.add();
    publication.data_id = data_id;
    publication.image.assign(reinterpret_cast<const char*>(data), len);
}

void DeviceCalls::on_save_history(QRXVDevice& device, const unsigned char* data, unsigned int len) {
    StoredImage& stored = end_.stored_images.add();
    stored.data_id = device.DataId();
    stored.image.assign(reinterpret_cast<const char*>(data), len);
}

void DeviceCalls::on_check_threshold_bool(QRXVDevice&, int, const std::string& key,
                                          const std::string& alarm_id, const std::string& text,
                                          const std::string&, bool state, unsigned short ordinal) {
    const auto at = std::chrono::system_clock::now();
    // Taken before add() raises the size, so it is this call's own index.
    const std::size_t slot = end_.signal_calls.size();
    SignalCall& call = end_.signal_calls.add();
    call.ordinal = ordinal;
    call.state = state;
    call.at = at;
    // The slot's names of the round before are nearly always this call's:
    // compared, not looked up.
    if (call.names == nullptr || !call.names->same(key, alarm_id, text)) {
        call.names = SignalNamePool::run().intern(key, alarm_id, text);
        // No pooled entry was given, so the names are copied into own_names_. Growing a deque at
        // its end leaves its elements where they are, so pointers held by earlier calls of the
        // round stay good.
        if (call.names == nullptr) {
            if (own_names_.size() <= slot) own_names_.resize(slot + 1);
            SignalNames& own = own_names_[slot];
            own.key = key;
            own.id = alarm_id;
            own.text = text;
            call.names = &own;
        }
    }
    // Updated before the early return, so a restored round still sets the state: a key on there is
    // recorded silently, a first polled call with it on gives kNone, and one with it off gives
    // kEnds.
    const AlarmState::Change change = alarms_.update(key, state);
    if (restoring_ || change == AlarmState::Change::kNone) return;
    AlarmChange& changed = end_.alarm_changes.add();
    changed.begins = change == AlarmState::Change::kBegins;
    changed.key = key;
    changed.id = alarm_id;
    changed.text = text;
    changed.ordinal = ordinal;
    changed.at = at;
}

}  // namespace vh
