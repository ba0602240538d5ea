// Which answer the live page's server gives for a request target, decided
// without a socket: cabinet names matched exactly after percent-decoding,
// nothing reached by a path's tricks, and the one-cabinet addresses only
// for a run of one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/live_routes.h"

namespace {

using vh::LiveRoute;
using vh::route_live_target;
using Kind = LiveRoute::Kind;

const std::vector<std::string> kSite = {"rtu-1", "tcp a", "Feld/Ost", "шкаф"};
const std::vector<std::string> kOne = {"simulated-1"};

struct Case {
    const char* target;
    const std::vector<std::string>* cabinets;
    Kind kind;
    int cabinet;           // -1: none
    const char* asset;     // the file served, for kAsset
};

// Each target of the table answers as its row says.
TEST(LiveRoutes, TargetsAnswerAsTheTableSays) {
    const Case cases[] = {
        {"/", &kSite, Kind::kAsset, -1, "/site.html"},
        {"/", &kOne, Kind::kAsset, 0, "/index.html"},
        {"/index.html", &kSite, Kind::kAsset, -1, "/site.html"},
        {"/site.html", &kSite, Kind::kNotFound, -1, nullptr},
        {"/app.js", &kSite, Kind::kAsset, -1, "/app.js"},
        {"/site.js?x=1", &kSite, Kind::kAsset, -1, "/site.js"},
        {"/metrics", &kSite, Kind::kMetrics, -1, nullptr},
        {"/api/cabinets", &kSite, Kind::kOverview, -1, nullptr},
        {"/api/cabinets/", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/events", &kSite, Kind::kSiteEvents, -1, nullptr},
        {"/cabinets/rtu-1/", &kSite, Kind::kAsset, 0, "/index.html"},
        {"/cabinets/rtu-1", &kSite, Kind::kAsset, 0, "/index.html"},
        {"/cabinets/tcp%20a/", &kSite, Kind::kAsset, 1, "/index.html"},
        {"/cabinets/tcp+a/", &kSite, Kind::kNotFound, -1, nullptr},  // '+' is no space in a path
        {"/cabinets/RTU-1/", &kSite, Kind::kNotFound, -1, nullptr},  // exact, case and all
        {"/cabinets/rtu-1%00/", &kSite, Kind::kNotFound, -1, nullptr},
        {"/cabinets/Feld%2FOst/", &kSite, Kind::kAsset, 2, "/index.html"},
        {"/cabinets/Feld/Ost/", &kSite, Kind::kNotFound, -1, nullptr},
        {"/cabinets/%D1%88%D0%BA%D0%B0%D1%84/", &kSite, Kind::kAsset, 3, "/index.html"},
        {"/cabinets/../", &kSite, Kind::kNotFound, -1, nullptr},
        {"/cabinets/%2E%2E/", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/cabinets/rtu-1/view", &kSite, Kind::kView, 0, nullptr},
        {"/api/cabinets/tcp%20a/record", &kSite, Kind::kRecord, 1, nullptr},
        {"/api/cabinets/rtu-1/alarms", &kSite, Kind::kAlarms, 0, nullptr},
        {"/api/cabinets/rtu-1/events", &kSite, Kind::kEvents, 0, nullptr},
        {"/api/cabinets/rtu-1/view/", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/cabinets/rtu-1/../rtu-1/view", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/cabinets/rtu-9/view", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/cabinets/rtu-1/secret", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/view", &kSite, Kind::kNotFound, -1, nullptr},
        {"/events", &kSite, Kind::kNotFound, -1, nullptr},
        {"/api/view", &kOne, Kind::kView, 0, nullptr},
        {"/api/record", &kOne, Kind::kRecord, 0, nullptr},
        {"/api/alarms", &kOne, Kind::kAlarms, 0, nullptr},
        {"/events", &kOne, Kind::kEvents, 0, nullptr},
        {"/api/cabinets/simulated-1/view", &kOne, Kind::kView, 0, nullptr},
        {"/../etc/passwd", &kSite, Kind::kNotFound, -1, nullptr},
        {"//app.js", &kSite, Kind::kNotFound, -1, nullptr},
        {"/%61pp.js", &kSite, Kind::kNotFound, -1, nullptr},
        {"", &kSite, Kind::kNotFound, -1, nullptr},
        {"*", &kSite, Kind::kNotFound, -1, nullptr},
        {"http://example.com/", &kSite, Kind::kNotFound, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const LiveRoute route = route_live_target(c.target, *c.cabinets);
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(route.cabinet, c.cabinet);
        if (c.asset != nullptr) {
            ASSERT_NE(route.asset, nullptr);
            EXPECT_STREQ(route.asset->path, c.asset);
        }
        if (route.kind == Kind::kNotFound) {
            EXPECT_FALSE(route.why.empty());
        }
    }
}

// A trend's series come from the query, decoded, empty names dropped, the
// first "series" taken and other keys ignored.
TEST(LiveRoutes, TrendSeriesFromTheQuery) {
    const struct {
        const char* target;
        std::vector<std::string> series;
    } cases[] = {
        {"/api/cabinets/rtu-1/trend?series=Q1F1,in_current_a", {"Q1F1", "in_current_a"}},
        {"/api/cabinets/rtu-1/trend?series=Q1F1%2CQ2F7", {"Q1F1", "Q2F7"}},
        {"/api/cabinets/rtu-1/trend?x=1&series=,,A,&series=B", {"A"}},
        {"/api/cabinets/rtu-1/trend?seriesX=A", {}},
        {"/api/cabinets/rtu-1/trend", {}},
        {"/api/cabinets/rtu-1/trend?series=a+b%", {"a b%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const LiveRoute route = route_live_target(c.target, kSite);
        EXPECT_EQ(route.kind, Kind::kTrend);
        EXPECT_EQ(route.series, c.series);
    }
}

// /metrics has the feed-out series unless the query turns them off; any
// other value is refused with a line saying what is allowed.
TEST(LiveRoutes, MetricsFeedOutsFromTheQuery) {
    const struct {
        const char* target;
        Kind kind;
        bool feed_outs;
    } cases[] = {
        {"/metrics", Kind::kMetrics, true},
        {"/metrics?feed_outs=on", Kind::kMetrics, true},
        {"/metrics?feed_outs=off", Kind::kMetrics, false},
        {"/metrics?x=1&feed_outs=off", Kind::kMetrics, false},
        {"/metrics?feed_outs=OFF", Kind::kBadRequest, true},
        {"/metrics?feed_outs=0", Kind::kBadRequest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const LiveRoute route = route_live_target(c.target, kSite);
        EXPECT_EQ(route.kind, c.kind);
        if (c.kind == Kind::kMetrics) {
            EXPECT_EQ(route.feed_outs, c.feed_outs);
        } else {
            EXPECT_EQ(route.why, "feed_outs is on or off\n");
        }
    }
}

// Several cabinets: the one-cabinet address says where to look instead.
TEST(LiveRoutes, OneCabinetAddressOnASiteNamesTheSiteOnes) {
    const LiveRoute route = route_live_target("/api/trend?series=A", kSite);
    EXPECT_EQ(route.kind, Kind::kNotFound);
    EXPECT_NE(route.why.find("4 cabinets"), std::string::npos) << route.why;
    EXPECT_NE(route.why.find("/api/cabinets/NAME/trend"), std::string::npos) << route.why;
}

}  // namespace
