#include "round/alarm_state.h"

namespace vh {

AlarmState::Change AlarmState::update(const std::string& key, bool state) {
    bool& held = states_[key];
    if (held == state) return Change::kNone;
    held = state;
    if (state) {
        ++active_;
        return Change::kBegins;
    }
    --active_;
    return Change::kEnds;
}

}  // namespace vh
