#include "round/alarm_state.h"

#include <algorithm>

namespace vh {

AlarmState::Change AlarmState::update(const std::string& key, bool state) {
    const auto first = keys_.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(on_);
    const auto at = std::lower_bound(first, last, key);
    const bool was_on = at != last && *at == key;
    if (state == was_on) return Change::kNone;
    if (state) {
        // Into a free slot whose string holds it without growing (the
        // first free one if none does), then rotated into its place.
        const auto place = at - first;
        if (on_ == keys_.size()) keys_.emplace_back();
        for (std::size_t free = on_; free < keys_.size(); ++free) {
            if (keys_[free].capacity() < key.size()) continue;
            keys_[on_].swap(keys_[free]);
            break;
        }
        keys_[on_] = key;
        std::rotate(keys_.begin() + place, keys_.begin() + static_cast<std::ptrdiff_t>(on_),
                    keys_.begin() + static_cast<std::ptrdiff_t>(on_) + 1);
        ++on_;
        return Change::kBegins;
    }
    // Its slot rotated past the keys on, free for the next.
    std::rotate(at, at + 1, last);
    --on_;
    return Change::kEnds;
}

}  // namespace vh
