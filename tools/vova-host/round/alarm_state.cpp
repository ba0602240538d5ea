#include "round/alarm_state.h"

namespace vh {

AlarmState::Change AlarmState::update(const std::string& key, bool state) {
    if (state) return on_.insert(key).second ? Change::kBegins : Change::kNone;
    return on_.erase(key) > 0 ? Change::kEnds : Change::kNone;
}

}  // namespace vh
