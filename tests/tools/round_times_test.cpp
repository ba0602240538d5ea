// The round times the statistics print: an exact median while a run is
// short, one within 0.5 % once it is long, and room that stops growing, so
// that a service polling many cabinets for months holds no more than it
// did after its first hour.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "allocation_counter.h"
#include "outputs/round_times.h"

namespace {

using vh::RoundTimes;
using Ms = RoundTimes::Duration;

// The median of `times` by its definition: the middle one sorted, or the
// mean of the middle two.
double true_median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t m = times.size() / 2;
    return times.size() % 2 ? times[m] : (times[m - 1] + times[m]) / 2;
}

// A run's times: a spread of round times with a few slow rounds.
std::vector<double> run_times(std::size_t n, unsigned seed) {
    std::vector<double> times;
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const double base = 1.0 + (x >> 8) % 4000 / 1000.0;  // 1 to 5 ms
        times.push_back(i % 97 == 0 ? base * 40 : base);
    }
    return times;
}

// Count, median and longest for runs short and long, odd and even: exact
// up to kExact rounds, within 0.5 % beyond; the longest always exact.
TEST(RoundTimes, MedianExactWhileShortWithinHalfAPercentBeyond) {
    EXPECT_EQ(RoundTimes().median(), Ms(0));
    EXPECT_EQ(RoundTimes().longest(), Ms(0));
    for (const std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(7), RoundTimes::kExact,
                                RoundTimes::kExact + 1, std::size_t(100000), std::size_t(100001)}) {
        const std::vector<double> times = run_times(n, static_cast<unsigned>(n));
        RoundTimes t;
        for (const double ms : times) t.add(Ms(ms));
        SCOPED_TRACE(n);
        EXPECT_EQ(t.count(), n);
        EXPECT_EQ(t.longest().count(), *std::max_element(times.begin(), times.end()));
        const double want = true_median(times);
        if (n <= RoundTimes::kExact)
            EXPECT_EQ(t.median().count(), want);
        else
            EXPECT_NEAR(t.median().count(), want, want * 0.005);
    }
}

// The site's total, the cabinets' times added together, has the median of
// all their rounds, whether each was short or long.
TEST(RoundTimes, ASitesTotalIsTheMedianOfAllItsRounds) {
    for (const std::size_t each : {std::size_t(10), std::size_t(3000), std::size_t(20000)}) {
        RoundTimes total;
        std::vector<double> all;
        for (unsigned cabinet = 1; cabinet <= 3; ++cabinet) {
            RoundTimes one;
            for (const double ms : run_times(each, cabinet)) {
                one.add(Ms(ms * cabinet));
                all.push_back(ms * cabinet);
            }
            total.add(one);
        }
        SCOPED_TRACE(each);
        EXPECT_EQ(total.count(), all.size());
        EXPECT_EQ(total.longest().count(), *std::max_element(all.begin(), all.end()));
        const double want = true_median(all);
        if (all.size() <= RoundTimes::kExact)
            EXPECT_EQ(total.median().count(), want);
        else
            EXPECT_NEAR(total.median().count(), want, want * 0.005);
    }
}

// After its first rounds a long run's times take no more room: 200,000
// rounds more allocate nothing.
TEST(RoundTimes, ALongRunTakesNoMoreRoom) {
    RoundTimes t;
    const std::vector<double> times = run_times(20000, 5);
    for (const double ms : times) t.add(Ms(ms));
    const test::AllocationCount before = test::allocation_count();
    for (int i = 0; i < 200000; ++i) t.add(Ms(times[static_cast<std::size_t>(i) % times.size()]));
    EXPECT_EQ(test::allocation_count().allocations, before.allocations);
    EXPECT_EQ(t.count(), 220000u);
}

}  // namespace
