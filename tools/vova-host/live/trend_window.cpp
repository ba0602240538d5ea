/*
 * Holds recent samples in two rings sized from a byte budget: the newest as they came, older ones
 * merged into time buckets. trend_shape() picks the sizes, and the first add() lays the rings out.
 * An add() drops what has aged out, makes a place by folding or discarding the oldest whole sample
 * if the ring is full, then writes the new one. points() walks the buckets and then the whole
 * samples, hence oldest first. The private helpers rely on their caller holding the mutex.
 */
#include "live/trend_window.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vh {

namespace {

// Room for rounds this much faster than the spacing when every sample is
// kept: count-thinned rounds a little under a second apart still fit.
constexpr double kWholeHourSlack = 1.25;

// The widths a bucket may have, narrowest first.
constexpr std::chrono::seconds kBucketWidths[] = {
    std::chrono::seconds(10),  std::chrono::seconds(20),  std::chrono::seconds(30),
    std::chrono::seconds(60),  std::chrono::seconds(120), std::chrono::seconds(300),
    std::chrono::seconds(600)};

// The fewest samples kept whole beside buckets; it wins over the budget, so a very small budget
// can be exceeded.
constexpr std::size_t kLeastWhole = 60;

std::size_t whole_bytes(std::size_t series) { return series * sizeof(float) + sizeof(int64_t); }

// For an hour of 10-second buckets this is 3600 / 10 + 2 = 362. The budget sum and take_room()
// both use it, so they agree on the ring's size.
std::size_t bucket_count(std::chrono::seconds kept, std::chrono::seconds width) {
    // A bucket at each end of the hour may be partly in it.
    return static_cast<std::size_t>(kept / width) + 2;
}

// Least, greatest and sum for each series, and Bucket's four fields at 8 bytes each: 3 * 10 * 4 +
// 32 = 152 bytes for 10 series.
std::size_t bucket_bytes(std::size_t series) { return 3 * series * sizeof(float) + 4 * sizeof(int64_t); }

// Plain division rounds towards zero and would put times on both sides of 0 in one slot: -1 /
// 10000 is 0, but floor_div(-1, 10000) is -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::size_t TrendShape::bytes(std::size_t series, std::chrono::seconds kept) const {
    std::size_t total = whole * whole_bytes(series);
    if (bucket.count() > 0) total += bucket_count(kept, bucket) * bucket_bytes(series);
    return total;
}

TrendShape trend_shape(std::size_t series, std::size_t budget, std::chrono::seconds kept,
                       std::chrono::seconds spacing) {
    const auto hour = static_cast<std::size_t>(kept / std::max(spacing, std::chrono::seconds(1)));
    TrendShape shape;
    shape.whole = static_cast<std::size_t>(std::ceil(static_cast<double>(hour) * kWholeHourSlack));
    // The bucket width is still zero here, so bytes() counts whole samples only: an hour at one a
    // second asks for 3600 * 1.25 = 4500.
    if (shape.bytes(series, kept) <= budget) return shape;
    // The widest stands if no width fits half the budget. With 10 series, an hour and 100000
    // bytes, 10 s needs 362 * 152 = 55024, over 50000; 20 s needs 182 * 152 = 27664 and is taken.
    shape.bucket = kBucketWidths[std::size(kBucketWidths) - 1];
    for (const auto width : kBucketWidths) {
        if (bucket_count(kept, width) * bucket_bytes(series) <= budget / 2) {
            shape.bucket = width;
            break;
        }
    }
    const std::size_t buckets = TrendShape{0, shape.bucket}.bytes(series, kept);
    // Compared first because the sizes are unsigned and the difference would wrap. With the
    // numbers above, (100000 - 27664) / 48 gives 1507 whole samples.
    shape.whole = budget > buckets ? (budget - buckets) / whole_bytes(series) : 0;
    shape.whole = std::clamp(shape.whole, kLeastWhole, hour);
    return shape;
}

TrendWindow::TrendWindow(std::size_t series, TrendShape shape, std::chrono::seconds kept)
    : series_(series),
      shape_(shape),
      kept_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(kept).count()) {}

TrendShape TrendWindow::shape() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return shape_;
}

void TrendWindow::reshape(TrendShape shape) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (shape.whole == shape_.whole && shape.bucket == shape_.bucket) return;
    shape_ = shape;
    release_room();
}

// Leaves whole_at_ empty, which is the sign add() goes by to call take_room() again.
void TrendWindow::release_room() {
    whole_at_ = {};
    whole_values_ = {};
    buckets_ = {};
    least_ = {};
    most_ = {};
    sum_ = {};
    whole_first_ = whole_count_ = bucket_first_ = bucket_count_ = 0;
}

void TrendWindow::take_room() {
    // At least one slot, even for a shape with no whole samples: ring positions are taken modulo
    // this size.
    whole_at_.assign(std::max<std::size_t>(1, shape_.whole), 0);
    whole_values_.assign(whole_at_.size() * series_, 0.0f);
    whole_first_ = whole_count_ = 0;
    const std::size_t n =
        shape_.bucket.count() > 0
            ? bucket_count(std::chrono::seconds(kept_ms_ / 1000), shape_.bucket)
            : 0;
    buckets_.assign(n, Bucket{});
    least_.assign(n * series_, 0.0f);
    most_.assign(n * series_, 0.0f);
    sum_.assign(n * series_, 0.0f);
    bucket_first_ = bucket_count_ = 0;
}

void TrendWindow::add(int64_t at_ms, const float* values) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (whole_at_.empty()) take_room();  // the first sample
    // Done before the ring is checked for room, so that a sample already too old is dropped and
    // not folded into a bucket.
    drop_older_than(at_ms - kept_ms_);
    if (whole_count_ == whole_at_.size()) {
        if (buckets_.empty()) {  // every sample kept: the oldest goes early
            whole_first_ = (whole_first_ + 1) % whole_at_.size();
            --whole_count_;
        } else {
            fold_oldest_whole();
        }
    }
    // The slot after the newest; in a full ring, the one just given up. With 4 slots, first 1 and
    // count 3 it is (1 + 3) % 4 = 0.
    const std::size_t at = (whole_first_ + whole_count_) % whole_at_.size();
    whole_at_[at] = at_ms;
    std::copy(values, values + series_, whole_values_.begin() + static_cast<std::ptrdiff_t>(at * series_));
    ++whole_count_;
}

void TrendWindow::fold_oldest_whole() {
    const int64_t at_ms = whole_at_[whole_first_];
    // Still valid after the ring moves on below: the slot is overwritten only when add() stores
    // its new sample, after this returns.
    const float* values = &whole_values_[whole_first_ * series_];
    whole_first_ = (whole_first_ + 1) % whole_at_.size();
    --whole_count_;

    const int64_t width_ms = std::chrono::duration_cast<std::chrono::milliseconds>(shape_.bucket).count();
    // With 20-second buckets a sample at 45000 ms falls in slot 2, which covers 40000 to 59999 ms.
    int64_t slot = floor_div(at_ms, width_ms);
    Bucket* last = bucket_count_ > 0 ? &buckets_[(bucket_first_ + bucket_count_ - 1) % buckets_.size()] : nullptr;
    // A clock set back folds into the newest bucket rather than behind it.
    if (last != nullptr && slot < last->slot) slot = last->slot;
    if (last == nullptr || slot != last->slot) {
        if (bucket_count_ == buckets_.size()) {  // the hour's buckets are full: the oldest goes
            bucket_first_ = (bucket_first_ + 1) % buckets_.size();
            --bucket_count_;
        }
        const std::size_t b = (bucket_first_ + bucket_count_) % buckets_.size();
        ++bucket_count_;
        buckets_[b] = Bucket{slot, at_ms, at_ms, 1};
        std::copy(values, values + series_, least_.begin() + static_cast<std::ptrdiff_t>(b * series_));
        std::copy(values, values + series_, most_.begin() + static_cast<std::ptrdiff_t>(b * series_));
        std::copy(values, values + series_, sum_.begin() + static_cast<std::ptrdiff_t>(b * series_));
        return;
    }
    const std::size_t b = static_cast<std::size_t>(last - buckets_.data());
    last->sum_at_ms += at_ms;
    last->last_ms = at_ms;
    ++last->count;
    float* least = &least_[b * series_];
    float* most = &most_[b * series_];
    float* sum = &sum_[b * series_];
    // Comparisons with a NaN are false, so once one is stored, later ordinary values leave it in
    // place.
    for (std::size_t i = 0; i < series_; ++i) {
        const float v = values[i];
        // A value that is not a number is kept as the bucket's least and
        // greatest, as its mean becomes one: the bucket says it held one.
        if (std::isnan(v) || v < least[i]) least[i] = std::isnan(least[i]) ? least[i] : v;
        if (std::isnan(v) || v > most[i]) most[i] = std::isnan(most[i]) ? most[i] : v;
        sum[i] += v;
    }
}

// Entries are taken from the oldest end, and each loop stops at the first one recent enough. A
// bucket goes as a whole, judged by its last sample, so it may still hold some older ones.
void TrendWindow::drop_older_than(int64_t oldest_ms) {
    while (bucket_count_ > 0 && buckets_[bucket_first_].last_ms < oldest_ms) {
        bucket_first_ = (bucket_first_ + 1) % buckets_.size();
        --bucket_count_;
    }
    while (whole_count_ > 0 && whole_at_[whole_first_] < oldest_ms) {
        whole_first_ = (whole_first_ + 1) % whole_at_.size();
        --whole_count_;
    }
}

TrendWindow::Points TrendWindow::points(const std::vector<std::size_t>& indices) const {
    for (const std::size_t i : indices)
        if (i >= series_) throw std::out_of_range("trend window: no such series");
    Points p;
    p.mean.resize(indices.size());
    p.least.resize(indices.size());
    p.most.resize(indices.size());
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t n = bucket_count_ + whole_count_;
    p.at_ms.reserve(n);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        p.mean[k].reserve(n);
        p.least[k].reserve(n);
        p.most[k].reserve(n);
    }
    p.buckets = bucket_count_;
    for (std::size_t j = 0; j < bucket_count_; ++j) {
        const std::size_t b = (bucket_first_ + j) % buckets_.size();
        const Bucket& bucket = buckets_[b];
        const auto count = static_cast<int64_t>(bucket.count);
        // The count is at least 1, since a bucket is made with its first sample. Times of 40000,
        // 41000 and 43000 ms give 124000 / 3 = 41333.
        p.at_ms.push_back(floor_div(bucket.sum_at_ms, count));
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const std::size_t at = b * series_ + indices[k];
            p.mean[k].push_back(sum_[at] / static_cast<float>(bucket.count));
            p.least[k].push_back(least_[at]);
            p.most[k].push_back(most_[at]);
        }
    }
    for (std::size_t j = 0; j < whole_count_; ++j) {
        const std::size_t w = (whole_first_ + j) % whole_at_.size();
        p.at_ms.push_back(whole_at_[w]);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            // A whole sample is its own mean, least and greatest, so readers can treat both kinds
            // of point alike.
            const float v = whole_values_[w * series_ + indices[k]];
            p.mean[k].push_back(v);
            p.least[k].push_back(v);
            p.most[k].push_back(v);
        }
    }
    return p;
}

}  // namespace vh
