// The live page's trend in the room it is given: the shapes a budget buys,
// what a bucket keeps of the samples folded into it (a spike above all),
// what the hour lets go, and that a round stores its sample without
// allocating.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>

#include "allocation_counter.h"
#include "json_file.h"
#include "live/live_site.h"
#include "live/trend_window.h"

namespace {

using vh::TrendShape;
using vh::TrendWindow;
using namespace std::chrono_literals;

// A record's currents: the incoming ones, then the 144 feed-outs (154).
const std::size_t kSeries = vh::LiveState::trend_names().size();

// What every shape a budget buys must be: within the budget (unless the
// budget is below the least shape), the narrowest buckets that take at most
// half of it, and as many whole samples as the rest holds.
TEST(TrendShape, EachBudgetBuysTheFinestShapeWithinIt) {
    const std::chrono::seconds widths[] = {10s, 20s, 30s, 60s, 120s, 300s, 600s};
    const auto bucket_room = [](std::chrono::seconds width) {
        return TrendShape{0, width}.bytes(kSeries, 3600s);
    };
    for (const std::size_t cabinets : {1, 5, 11, 12, 64, 256, 1000}) {
        const std::size_t budget = vh::LiveSite::kTrendBudget / cabinets;
        const TrendShape shape = vh::trend_shape(kSeries, budget, 3600s, 1s);
        SCOPED_TRACE(std::to_string(cabinets) + " cabinets");
        if (shape.bucket.count() == 0) {
            EXPECT_GE(shape.whole, 3600u) << "every sample of the hour";
            EXPECT_LE(shape.bytes(kSeries, 3600s), budget);
            continue;
        }
        EXPECT_LE(bucket_room(shape.bucket), budget / 2);
        for (const auto width : widths)
            if (width < shape.bucket) {
                EXPECT_GT(bucket_room(width), budget / 2) << width.count() << " s fits";
            }
        if (shape.whole > 60) {
            EXPECT_LE(shape.bytes(kSeries, 3600s), budget);
            const TrendShape one_more{shape.whole + 1, shape.bucket};
            EXPECT_GT(one_more.bytes(kSeries, 3600s), budget);
        }
    }
    // By hand for a site of 256 (32 MiB / 256 = 131,072 bytes each): a bucket
    // is 3 × 154 floats and 32 bytes of times (1,880 bytes), 32 two-minute
    // buckets are 60,160 bytes (62 one-minute ones would be 116,560, over
    // half the budget), and a whole sample 624 bytes: 113 of them in the
    // 70,912 left.
    ASSERT_EQ(kSeries, 154u);
    const TrendShape site = vh::trend_shape(kSeries, vh::LiveSite::kTrendBudget / 256, 3600s, 1s);
    EXPECT_EQ(site.bucket, 120s);
    EXPECT_EQ(site.whole, 113u);
    // The whole hour (4,500 samples' room, 2,808,000 bytes) for up to 11
    // cabinets, not for a twelfth.
    EXPECT_EQ(vh::trend_shape(kSeries, vh::LiveSite::kTrendBudget / 11, 3600s, 1s).bucket, 0s);
    EXPECT_NE(vh::trend_shape(kSeries, vh::LiveSite::kTrendBudget / 12, 3600s, 1s).bucket, 0s);
}

class SmallWindow : public ::testing::Test {
protected:
    // Three whole samples, 10-second buckets, a minute kept; two series.
    TrendWindow window{2, TrendShape{3, 10s}, 60s};

    void add(int second, float a, float b) {
        const float values[] = {a, b};
        window.add(int64_t(second) * 1000, values);
    }
};

// Samples older than the whole ones fold into the bucket of their time:
// mean, least and greatest, a spike of one second included, and the bucket
// stands at the mean of its samples' times.
TEST_F(SmallWindow, OlderSamplesFoldIntoBucketsThatKeepTheSpike) {
    for (int s = 0; s < 20; ++s) add(s, static_cast<float>(s), s == 5 ? 100.0f : 1.0f);
    const TrendWindow::Points p = window.points({0, 1});
    ASSERT_EQ(p.buckets, 2u);
    ASSERT_EQ(p.at_ms, (std::vector<int64_t>{4500, 13000, 17000, 18000, 19000}));
    EXPECT_EQ(p.mean[0], (std::vector<float>{4.5f, 13.0f, 17.0f, 18.0f, 19.0f}));
    EXPECT_EQ(p.least[0], (std::vector<float>{0.0f, 10.0f, 17.0f, 18.0f, 19.0f}));
    EXPECT_EQ(p.most[0], (std::vector<float>{9.0f, 16.0f, 17.0f, 18.0f, 19.0f}));
    EXPECT_FLOAT_EQ(p.mean[1][0], (9 * 1.0f + 100.0f) / 10);
    EXPECT_EQ(p.most[1][0], 100.0f);
    EXPECT_EQ(p.least[1][0], 1.0f);
    EXPECT_EQ(p.most[1][1], 1.0f);
}

// What the hour lets go goes: a bucket whose newest sample is older than the
// window keeps, and whole samples after a long silence.
TEST_F(SmallWindow, WhatIsOlderThanTheWindowGoes) {
    for (int s = 0; s < 75; ++s) add(s, static_cast<float>(s), 0.0f);
    TrendWindow::Points p = window.points({0});
    ASSERT_FALSE(p.at_ms.empty());
    // At 74 s the window reaches back to 14 s: the bucket of 0–9 s is gone,
    // that of 10–19 s stays for its newer samples.
    EXPECT_EQ(p.least[0].front(), 10.0f);
    EXPECT_EQ(p.at_ms.back(), 74000);
    add(200, 7.0f, 0.0f);  // after two minutes of nothing
    p = window.points({0});
    ASSERT_EQ(p.at_ms, std::vector<int64_t>{200000});
    EXPECT_EQ(p.buckets, 0u);
}

// A clock set back never puts a bucket behind the newest: the sample joins
// the newest bucket, and the points stay in order.
TEST_F(SmallWindow, AClockSetBackFoldsIntoTheNewestBucket) {
    for (int s : {30, 31, 32, 33, 34, 5, 6, 7}) add(s, static_cast<float>(s), 0.0f);
    const TrendWindow::Points p = window.points({0});
    ASSERT_EQ(p.buckets, 1u);
    EXPECT_EQ(p.least[0][0], 30.0f);
    EXPECT_EQ(p.most[0][0], 34.0f);
}

// With every sample kept and rounds coming faster than the room was made
// for, the oldest go first and the newest are all there.
TEST(TrendWindow, AFullWholeWindowLetsTheOldestGo) {
    TrendWindow window{1, TrendShape{4, 0s}, 3600s};
    for (int s = 0; s < 10; ++s) {
        const float v = static_cast<float>(s);
        window.add(int64_t(s) * 1000, &v);
    }
    const TrendWindow::Points p = window.points({0});
    EXPECT_EQ(p.mean[0], (std::vector<float>{6, 7, 8, 9}));
    EXPECT_THROW(window.points({1}), std::out_of_range);
}

// After the first sample a round's sample costs no allocation, folding and
// letting buckets go included (hours of rounds through a site-sized shape).
TEST(TrendWindow, ARoundStoresItsSampleWithoutAllocating) {
    TrendWindow window{kSeries, vh::trend_shape(kSeries, vh::LiveSite::kTrendBudget / 256, 3600s, 1s), 3600s};
    std::vector<float> values(kSeries, 1.0f);
    window.add(0, values.data());
    const test::AllocationCount before = test::allocation_count();
    for (int s = 1; s < 3 * 3600; ++s) {
        values[static_cast<std::size_t>(s) % kSeries] = static_cast<float>(s);
        window.add(int64_t(s) * 1000, values.data());
    }
    EXPECT_EQ(test::allocation_count().allocations, before.allocations);
}

// The site shares the trend budget among its cabinets: eleven keep every
// sample, in a site of twenty a cabinet's older samples fold into buckets,
// and its trend then answers "min" and "max", the spike of its first round
// kept in them.
TEST(TrendWindow, ALargeSiteFoldsAndAnswersMinAndMax) {
    for (const int cabinets : {11, 20}) {
        vh::LiveSite site;
        for (int c = 0; c < cabinets; ++c) site.add("c" + std::to_string(c), 1000ms);
        vh::LiveState& state = *site.cabinets().front();
        std::string image(5445, '\0');
        std::vector<vh::WriteFailure> failures;
        vh::RoundEnd end;
        end.completed = true;
        const int rounds = 2500;  // more than a cabinet of twenty keeps whole (1,598)
        for (int r = 0; r < rounds; ++r) {
            const float current = r == 0 ? 500.0f : 10.0f;
            std::memcpy(&image[140], &current, sizeof current);  // feed-out position 0 (Q1F1)
            end.facts.round = r + 1;
            end.publications = {{5080, image}};
            state.round_ended(end, failures);
        }
        const Json::Value t = tool::parse_json_text(state.trend_json({"Q1F1"}), "trend");
        SCOPED_TRACE(std::to_string(cabinets) + " cabinets");
        if (cabinets == 11) {
            EXPECT_EQ(t["t"].size(), static_cast<unsigned>(rounds));
            EXPECT_FALSE(t.isMember("max"));
            continue;
        }
        ASSERT_TRUE(t.isMember("max") && t.isMember("min")) << t["t"].size();
        ASSERT_LT(t["t"].size(), static_cast<unsigned>(rounds));
        EXPECT_EQ(t["max"]["Q1F1"][0].asDouble(), 500.0);
        EXPECT_EQ(t["min"]["Q1F1"][0].asDouble(), 10.0);
        EXPECT_EQ(t["series"]["Q1F1"][t["t"].size() - 1].asDouble(), 10.0);
    }
}

}  // namespace
