#pragma once
// How long completed rounds took, for the statistics at exit (and on
// SIGHUP): their count, the longest, and the median. The first kExact
// rounds' times are kept as they are and give the exact median; beyond,
// every time is counted in a bucket of a logarithmic scale 0.5 % wide, so
// that a run of months at many cabinets holds a few kilobytes a cabinet
// (8 bytes for each bucket a round fell in), and the median is then the
// middle bucket's, within 0.5 %.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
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
    void count_in_bucket(int bucket, uint32_t rounds);
    void to_buckets();

    std::size_t count_ = 0;
    Duration longest_{0};
    std::vector<Duration> exact_;  // while count_ <= kExact
    // Beyond: rounds by bucket, in the buckets' order, only those with a
    // round (8 bytes each; the scale has about 4,400 to an hour).
    std::vector<std::pair<uint16_t, uint32_t>> buckets_;
};

}  // namespace vh
