/*
 * Turns a request target into a LiveRoute by string work alone, so the same target and cabinet
 * names give the same answer. route_live_target cuts the target at its first '?' and tries the
 * fixed pages and /metrics, then the decoded segments, then the one-cabinet addresses, and last
 * the asset table; the first match wins, so the order of these steps matters. The helpers report a
 * miss as -1, nullptr or an empty string, and the router turns a miss that leaves nothing to serve
 * into a 404 route with its reason.
 */
#include "live/live_routes.h"

#include <cstring>

namespace vh {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares the path as sent, without decoding, so "/app%2Ejs" does not find "/app.js". The result
// points into the table and is not owned by the route.
const LiveAsset* find_asset(std::string_view path) {
    for (std::size_t i = 0; i < kLiveAssetCount; ++i)
        if (path == kLiveAssets[i].path) return &kLiveAssets[i];
    return nullptr;
}

// "a,b,c" split at commas; empty names dropped.
std::vector<std::string> names_in(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // With `<=` an empty list still makes one pass, which adds nothing; after the last name
    // `start` is size + 1 and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The value of `key` in a query string "k=v&k2=v2", decoded; the first one.
std::string query_value(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        // The size test comes first so that pair[key.size()] is in range. A bare "series" without
        // '=' is passed over, while "series=" matches and returns an empty value, which callers
        // cannot tell from an absent key.
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
            return percent_decoded(pair.substr(key.size() + 1), true);
        start = end + 1;
    }
    return {};
}

// The path's segments between slashes, each percent-decoded; `trailing`
// tells whether the path ends in a slash.
std::vector<std::string> segments_of(std::string_view path, bool& trailing) {
    std::vector<std::string> segments;
    trailing = !path.empty() && path.back() == '/';
    std::size_t start = 1;  // past the leading slash
    // Splitting comes before decoding, so "%2F" stays inside its segment. "/cabinets/A/" gives
    // "cabinets" and "A" with no empty last segment, but a doubled slash inside the path does
    // leave an empty one.
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        segments.push_back(percent_decoded(path.substr(start, end - start), false));
        start = end + 1;
    }
    return segments;
}

LiveRoute not_found(std::string why) {
    LiveRoute route;
    route.why = std::move(why);
    return route;
}

LiveRoute page(const char* file, int cabinet = -1) {
    LiveRoute route;
    route.kind = LiveRoute::Kind::kAsset;
    route.asset = find_asset(file);
    route.cabinet = cabinet;
    // The server dereferences the asset of a kAsset route unchecked, so a file missing from the
    // table has to become a 404 here.
    if (route.asset == nullptr) return not_found("not found\n");
    return route;
}

// One cabinet's answer by its last segment ("view", "trend", ...).
LiveRoute cabinet_answer(std::string_view what, int cabinet, std::string_view query) {
    struct Entry {
        const char* name;
        LiveRoute::Kind kind;
    };
    static constexpr Entry kAnswers[] = {
        {"view", LiveRoute::Kind::kView},     {"record", LiveRoute::Kind::kRecord},
        {"alarms", LiveRoute::Kind::kAlarms}, {"trend", LiveRoute::Kind::kTrend},
        {"events", LiveRoute::Kind::kEvents},
    };
    for (const Entry& entry : kAnswers)
        if (what == entry.name) {
            LiveRoute route;
            route.kind = entry.kind;
            route.cabinet = cabinet;
            // The value is decoded before it is split, so "A%2CB" asks for two series just as
            // "A,B" does.
            if (entry.kind == LiveRoute::Kind::kTrend)
                route.series = names_in(query_value(query, "series"));
            return route;
        }
    return not_found("not found\n");
}

// Returns the first index that matches; of two equal names the later one cannot be reached by
// name.
int cabinet_named(const std::string& name, const std::vector<std::string>& cabinets) {
    for (std::size_t i = 0; i < cabinets.size(); ++i)
        if (cabinets[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both hex digits within the text: "%41" becomes 4 * 16 + 1 = 65, 'A',
        // while "%4" at the end or "%zz" is copied as it stands. Output is not decoded again, so
        // "%2541" yields "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += plus_is_space && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

LiveRoute route_live_target(std::string_view target, const std::vector<std::string>& cabinets) {
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // segments_of skips the first character unseen, so the leading slash must be certain from here
    // on.
    if (path.empty() || path.front() != '/') return not_found("not found\n");
    // A run with no cabinets counts as not one, and gets the site page.
    const bool one = cabinets.size() == 1;

    if (path == "/" || path == "/index.html") return one ? page("/index.html", 0) : page("/site.html");
    if (path == "/metrics") {
        // A scraper that keeps only a site's readings and counters asks
        // for less (Prometheus: `params: {feed_outs: [off]}`).
        LiveRoute route;
        const std::string feed_outs = query_value(query, "feed_outs");
        // An absent or empty value keeps the default, on; the comparison is exact, so "OFF" is a
        // bad request.
        if (feed_outs == "off") {
            route.feed_outs = false;
        } else if (!feed_outs.empty() && feed_outs != "on") {
            route.kind = LiveRoute::Kind::kBadRequest;
            route.why = "feed_outs is on or off\n";
            return route;
        }
        route.kind = LiveRoute::Kind::kMetrics;
        return route;
    }
    bool trailing = false;
    const std::vector<std::string> segments = segments_of(path, trailing);

    // A cabinet's page: /cabinets/NAME/ (or without the last slash).
    if (segments.size() == 2 && segments[0] == "cabinets") {
        const int cabinet = cabinet_named(segments[1], cabinets);
        if (cabinet < 0) return not_found("no such cabinet\n");
        return page("/index.html", cabinet);
    }
    // A trailing slash is accepted after a cabinet's page but not here: "/api/cabinets/" falls
    // through to the lookups below.
    if (!segments.empty() && segments[0] == "api" && !trailing) {
        if (segments.size() == 2 && segments[1] == "cabinets") {
            LiveRoute route;
            route.kind = LiveRoute::Kind::kOverview;
            return route;
        }
        if (segments.size() == 2 && segments[1] == "events") {
            LiveRoute route;
            route.kind = LiveRoute::Kind::kSiteEvents;
            return route;
        }
        if (segments.size() == 4 && segments[1] == "cabinets") {
            const int cabinet = cabinet_named(segments[2], cabinets);
            if (cabinet < 0) return not_found("no such cabinet\n");
            return cabinet_answer(segments[3], cabinet, query);
        }
    }
    // The one-cabinet addresses.
    std::string_view legacy;
    if (path == "/events")
        legacy = "events";
    else if (path == "/api/view" || path == "/api/record" || path == "/api/alarms" ||
             path == "/api/trend")
        legacy = path.substr(std::strlen("/api/"));
    // `legacy` now holds the same last segment that cabinet_answer takes, "view" for "/api/view",
    // so both address forms share one table.
    if (!legacy.empty()) {
        if (!one)
            return not_found("this run has " + std::to_string(cabinets.size()) +
                             " cabinets: see /api/cabinets and /api/cabinets/NAME/" +
                             std::string(legacy) + "\n");
        return cabinet_answer(legacy, 0, query);
    }
    // Must precede the asset lookup, which would otherwise serve the overview page under its file
    // name; it is reached through "/" instead.
    if (path == "/site.html") return not_found("not found\n");
    if (const LiveAsset* asset = find_asset(path)) {
        LiveRoute route;
        route.kind = LiveRoute::Kind::kAsset;
        route.asset = asset;
        return route;
    }
    return not_found("not found\n");
}

}  // namespace vh
