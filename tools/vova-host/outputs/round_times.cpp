#include "outputs/round_times.h"

#include <algorithm>
#include <cmath>

namespace vh {

namespace {

// Bucket k holds the times in [kLeast × kStep^k, kLeast × kStep^(k+1)); the
// times below kLeast (and zero) share the lowest.
constexpr double kLeast = 0.001;  // ms
constexpr double kStep = 1.005;

// Up to about 13 hours; longer rounds share the last bucket.
constexpr int kLastBucket = 0xFFFF;

int bucket_of(RoundTimes::Duration took) {
    if (!(took.count() > kLeast)) return 0;
    const double k = std::floor(std::log(took.count() / kLeast) / std::log(kStep));
    return k >= kLastBucket ? kLastBucket : static_cast<int>(k);
}

// The middle of bucket k, on the logarithmic scale: within 0.25 % of every
// time in it.
RoundTimes::Duration middle_of(int bucket) {
    return RoundTimes::Duration(kLeast * std::pow(kStep, bucket + 0.5));
}

}  // namespace

void RoundTimes::add(Duration took) {
    ++count_;
    longest_ = std::max(longest_, took);
    if (buckets_.empty() && exact_.size() < kExact) {
        if (exact_.capacity() == 0) exact_.reserve(kExact);
        exact_.push_back(took);
        return;
    }
    to_buckets();
    count_in_bucket(took);
}

void RoundTimes::add(const RoundTimes& other) {
    if (buckets_.empty() && other.buckets_.empty() && exact_.size() + other.exact_.size() <= kExact) {
        exact_.insert(exact_.end(), other.exact_.begin(), other.exact_.end());
    } else {
        to_buckets();
        for (const Duration took : other.exact_) count_in_bucket(took);
        for (const auto& bucket : other.buckets_) count_in_bucket(bucket.first, bucket.second);
    }
    count_ += other.count_;
    longest_ = std::max(longest_, other.longest_);
}

void RoundTimes::count_in_bucket(Duration took) { count_in_bucket(bucket_of(took), 1); }

void RoundTimes::count_in_bucket(int bucket, uint32_t rounds) {
    const auto index = static_cast<uint16_t>(bucket);
    const auto at = std::lower_bound(buckets_.begin(), buckets_.end(), index,
                                     [](const std::pair<uint16_t, uint32_t>& b, uint16_t k) { return b.first < k; });
    if (at != buckets_.end() && at->first == index)
        at->second += rounds;
    else
        buckets_.insert(at, {index, rounds});
}

void RoundTimes::to_buckets() {
    for (const Duration took : exact_) count_in_bucket(took);
    exact_.clear();
    exact_.shrink_to_fit();
}

RoundTimes::Duration RoundTimes::median() const {
    if (count_ == 0) return Duration(0);
    if (buckets_.empty()) {
        std::vector<Duration> sorted = exact_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        if (sorted.size() % 2 == 1) return sorted[middle];
        return (sorted[middle - 1] + sorted[middle]) / 2.0;
    }
    // The bucket of the middle round (of the lower middle one and the upper
    // for an even count).
    const auto at = [this](uint64_t rank) {
        uint64_t seen = 0;
        for (const auto& bucket : buckets_) {
            seen += bucket.second;
            if (seen > rank) return middle_of(bucket.first);
        }
        return middle_of(buckets_.back().first);
    };
    const uint64_t n = count_;
    if (n % 2 == 1) return at(n / 2);
    return (at(n / 2 - 1) + at(n / 2)) / 2.0;
}

}  // namespace vh
