#include "outputs/round_times.h"

#include <algorithm>

namespace vh {

RoundTimes::Duration RoundTimes::median() const {
    if (times_.empty()) return Duration(0);
    std::vector<Duration> sorted = times_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    if (sorted.size() % 2 == 1) return sorted[middle];
    return (sorted[middle - 1] + sorted[middle]) / 2.0;
}

RoundTimes::Duration RoundTimes::longest() const {
    if (times_.empty()) return Duration(0);
    return *std::max_element(times_.begin(), times_.end());
}

}  // namespace vh
