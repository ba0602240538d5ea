#pragma once

// The last hour of a cabinet's currents, kept in as many bytes as it is
// given. What fits is kept whole, a sample a second; when the hour does not
// fit (a site of many cabinets), the newest samples are kept whole and the
// older ones folded into buckets of a fixed width that keep each series'
// least, greatest and mean value, so that the hour can still be drawn and a
// spike never drops out of it. All the room is taken at the first sample: a
// round stores its sample without allocating.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vh {

struct TrendShape {
    // The newest samples kept whole.
    std::size_t whole = 0;
    // The width of the buckets older samples are folded into; zero when
    // every sample of the hour is kept whole.
    std::chrono::seconds bucket{0};
    // The bytes the window takes for `series` values a sample.
    std::size_t bytes(std::size_t series, std::chrono::seconds kept) const;
};

// The finest shape for `series` values a sample, a sample each `spacing`,
// kept for `kept`, within `budget` bytes: every sample when the hour fits
// (with room for rounds a little faster than `spacing`), else the widest
// run of whole samples beside the narrowest buckets that take at most half
// the budget. Never less than a minute of whole samples and 10-minute
// buckets, whatever the budget.
TrendShape trend_shape(std::size_t series, std::size_t budget, std::chrono::seconds kept,
                       std::chrono::seconds spacing);

class TrendWindow {
public:
    TrendWindow(std::size_t series, TrendShape shape, std::chrono::seconds kept);

    std::size_t series() const { return series_; }
    TrendShape shape() const;
    // Another shape; what was kept goes. The room is taken at the first
    // sample after it.
    void reshape(TrendShape shape);

    // A sample at `at_ms` (`series()` values); what is older than the window
    // keeps goes. Safe against readers on other threads.
    void add(int64_t at_ms, const float* values);

    // What a reader gets: oldest first, the time of each point (a bucket's
    // at the mean of its samples' times), and for each series asked its
    // value, or a bucket's mean, least and greatest.
    struct Points {
        std::vector<int64_t> at_ms;
        std::vector<std::vector<float>> mean;  // [asked][point]
        std::vector<std::vector<float>> least;
        std::vector<std::vector<float>> most;
        std::size_t buckets = 0;  // the first `buckets` points are buckets
    };
    // The points of the series at `indices` (each < series()), copied under
    // the window's lock; the lock is held for the copy only.
    Points points(const std::vector<std::size_t>& indices) const;

private:
    struct Bucket {
        int64_t slot = 0;  // floor(time / width)
        int64_t sum_at_ms = 0;
        int64_t last_ms = 0;
        std::size_t count = 0;
    };
    void take_room();
    void release_room();
    void fold_oldest_whole();
    void drop_older_than(int64_t oldest_ms);

    std::size_t series_;
    TrendShape shape_;
    int64_t kept_ms_;
    mutable std::mutex mutex_;
    // The whole samples: a ring of shape_.whole.
    std::vector<int64_t> whole_at_;
    std::vector<float> whole_values_;
    std::size_t whole_first_ = 0;
    std::size_t whole_count_ = 0;
    // The buckets: a ring; each bucket's least, greatest and sum of each series.
    std::vector<Bucket> buckets_;
    std::vector<float> least_;
    std::vector<float> most_;
    std::vector<float> sum_;
    std::size_t bucket_first_ = 0;
    std::size_t bucket_count_ = 0;
};

}  // namespace vh
