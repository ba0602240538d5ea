#pragma once
// What a request to the live page asks for, from its target alone
// ("/api/trend?series=a,b"): the routing and query parsing of the live
// page's server, apart from its sockets and its state, so that it can be
// tried on any target.

#include <string>
#include <vector>

#include "live/live_assets.h"

namespace vh {

enum class LiveResource { kEvents, kView, kRecord, kAlarms, kTrend, kMetrics, kAsset, kNotFound };

struct LiveRoute {
    LiveResource resource = LiveResource::kNotFound;
    const LiveAsset* asset = nullptr;  // kAsset: the file ("/" is /index.html)
    std::vector<std::string> series;   // kTrend: the names asked for, none empty
};

// The path is the target up to its first '?'; what follows is the query.
// /api/trend takes the names of the first "series=" pair of the query,
// percent-decoded ('+' a space), split at commas.
LiveRoute route_live_target(const std::string& target);

// "a,b,c" split at commas; empty names dropped.
std::vector<std::string> names_in(const std::string& list);

// Percent-decoding of a query value ("%2C" is ','; '+' is a space); a '%'
// not followed by two hex digits stands as it is.
std::string url_decoded(const std::string& text);

// The value of the first pair "key=value" of a query "k=v&k2=v2", decoded;
// "" when there is none.
std::string query_value(const std::string& query, const std::string& key);

// The Content-Type of a file by its name's ending.
const char* live_content_type(const std::string& path);

}  // namespace vh
