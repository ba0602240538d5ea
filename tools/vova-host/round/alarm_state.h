#pragma once
// The host's alarm bookkeeping: which signal keys are on, and whether a
// call begins or ends an alarm. A key not seen before counts as off, so a
// first call that is on begins its alarm. Only the keys that are on are
// kept: a cabinet's hundreds of signals that are off cost nothing.

#include <cstddef>
#include <set>
#include <string>

namespace vh {

class AlarmState {
public:
    enum class Change { kNone, kBegins, kEnds };

    Change update(const std::string& key, bool state);
    std::size_t active() const { return on_.size(); }

private:
    std::set<std::string> on_;
};

}  // namespace vh
