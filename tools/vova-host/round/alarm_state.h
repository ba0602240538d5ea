#pragma once
// The host's alarm bookkeeping: the latest state of every signal key, and
// whether a call begins or ends an alarm. A key not seen before counts as
// off, so a first call that is on begins its alarm.

#include <cstddef>
#include <map>
#include <string>

namespace vh {

class AlarmState {
public:
    enum class Change { kNone, kBegins, kEnds };

    Change update(const std::string& key, bool state);
    std::size_t active() const { return active_; }

private:
    std::map<std::string, bool> states_;
    std::size_t active_ = 0;
};

}  // namespace vh
