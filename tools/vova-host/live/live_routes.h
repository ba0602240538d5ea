#pragma once
// What the live page's server answers for a request target, decided from
// the target and the cabinets' names alone: no socket, no state. The server
// (live_server.cpp) serves what this returns; the fuzz target feeds it
// arbitrary targets.
//
//   /                               the overview of the site's cabinets; for a
//                                   run of one cabinet, that cabinet's page
//   /cabinets/NAME/                 a cabinet's page
//   /api/cabinets                   every cabinet's state and the alarms on
//   /api/events                     the overview's updates (event "site")
//   /api/cabinets/NAME/view|record|alarms|trend|events
//                                   one cabinet's view, record, alarms, trend
//                                   (?series=A,B) and updates (event "round")
//   /api/view, /api/record, /api/alarms, /api/trend, /events
//                                   the same for a run of one cabinet; 404
//                                   naming /api/cabinets when there are more
//   /metrics                        every cabinet's metrics; ?feed_outs=off
//                                   leaves out the feed-out positions' series
//   /app.js, /style.css, ...        the pages' files
//
// NAME is one path segment, percent-decoded and matched exactly against the
// cabinets' names: "%2F", "..", an unknown or a differently spelt name all
// answer 404.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "live/live_assets.h"

namespace vh {

struct LiveRoute {
    enum class Kind {
        kAsset,       // `asset`: a file of the pages
        kOverview,    // /api/cabinets
        kSiteEvents,  // /api/events
        kView,        // the rest: of cabinet `cabinet`
        kRecord,
        kAlarms,
        kTrend,  // `series`: the names asked for
        kEvents,
        kMetrics,     // `feed_outs`: with the feed-out positions' series
        kNotFound,    // `why`: one line for the answer
        kBadRequest,  // `why`: one line for the answer
    };
    Kind kind = Kind::kNotFound;
    int cabinet = -1;  // index into the names given
    const LiveAsset* asset = nullptr;
    std::vector<std::string> series;
    bool feed_outs = true;
    std::string why;
};

// `target` as the request line gives it (path and query); `cabinets` the
// names in the site's order.
LiveRoute route_live_target(std::string_view target, const std::vector<std::string>& cabinets);

// Percent-decoding; `plus_is_space` for a query's values ("a+b" is "a b").
std::string percent_decoded(std::string_view text, bool plus_is_space);

}  // namespace vh
