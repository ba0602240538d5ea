#pragma once
// How long completed rounds took, for the statistics at exit (and on
// SIGHUP): their count, the longest, and the median. The first kExact
// rounds' times are kept as they are and give the exact median; beyond,
// every time is counted in a bucket of a logarithmic scale 0.5 % wide, so
// that a run of months at many cabinets holds a few kilobytes a cabinet,
// and the median is then the middle bucket's, within 0.5 %.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vh {

class RoundTimes {
public:
    using Duration = std::chrono::duration<double, std::milli>;
    static constexpr std::size_t kExact = 512;

    void add(Duration took);
    // Another's rounds added to these (the site's total).
    void add(const RoundTimes& other);
    std::size_t count() const { return count_; }
    // Both zero when no round completed; an even count takes the mean of
    // the middle two.
    Duration median() const;
    Duration longest() const { return longest_; }

private:
    void count_in_bucket(Duration took);
    void to_buckets();

    std::size_t count_ = 0;
    Duration longest_{0};
    std::vector<Duration> exact_;  // while count_ <= kExact
    std::map<int, uint64_t> buckets_;  // beyond: rounds by bucket
};

}  // namespace vh
