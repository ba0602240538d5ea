#pragma once
// The host's alarm bookkeeping: which signal keys are on, and whether a
// call begins or ends an alarm. A key not seen before counts as off, so a
// first call that is on begins its alarm. Only the keys that are on are
// kept: a cabinet's hundreds of signals that are off cost nothing.
//
// The keys on are kept sorted in slots that outlive them: a key that ends
// leaves its slot (and its string's capacity) for the next one to begin, so
// that once as many alarms have been on at once as will be, an alarm that
// begins or ends allocates nothing.

#include <cstddef>
#include <string>
#include <vector>

namespace vh {

class AlarmState {
public:
    enum class Change { kNone, kBegins, kEnds };

    Change update(const std::string& key, bool state);
    std::size_t active() const { return on_; }

private:
    std::vector<std::string> keys_;  // the first on_ are the keys on, in order
    std::size_t on_ = 0;
};

}  // namespace vh
