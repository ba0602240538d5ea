#pragma once
// How long completed rounds took, for the statistics at exit.

#include <chrono>
#include <vector>

namespace vh {

class RoundTimes {
public:
    using Duration = std::chrono::duration<double, std::milli>;

    void add(Duration took) { times_.push_back(took); }
    std::size_t count() const { return times_.size(); }
    // Both zero when no round completed; an even count takes the mean of
    // the middle two.
    Duration median() const;
    Duration longest() const;
    const std::vector<Duration>& all() const { return times_; }

private:
    std::vector<Duration> times_;
};

}  // namespace vh
