#include "live/live_routes.h"

#include <cstring>

namespace vh {

const char* live_content_type(const std::string& path) {
    const auto ends_with = [&path](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends_with(".html")) return "text/html; charset=utf-8";
    if (ends_with(".js")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

namespace {

const LiveAsset* find_asset(const std::string& path) {
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (std::size_t i = 0; i < kLiveAssetCount; ++i)
        if (wanted == kLiveAssets[i].path) return &kLiveAssets[i];
    return nullptr;
}

}  // namespace

std::vector<std::string> names_in(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string url_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string query_value(const std::string& query, const std::string& key) {
    for (const std::string& pair : [&query] {
             std::vector<std::string> pairs;
             std::size_t start = 0;
             while (start <= query.size()) {
                 std::size_t end = query.find('&', start);
                 if (end == std::string::npos) end = query.size();
                 pairs.push_back(query.substr(start, end - start));
                 start = end + 1;
             }
             return pairs;
         }()) {
        if (pair.compare(0, key.size() + 1, key + "=") == 0)
            return url_decoded(pair.substr(key.size() + 1));
    }
    return {};
}

LiveRoute route_live_target(const std::string& target) {
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    // Each resource by its path.
    static const struct {
        const char* path;
        LiveResource resource;
    } kPaths[] = {
        {"/events", LiveResource::kEvents},   {"/api/view", LiveResource::kView},
        {"/api/record", LiveResource::kRecord}, {"/api/alarms", LiveResource::kAlarms},
        {"/api/trend", LiveResource::kTrend}, {"/metrics", LiveResource::kMetrics},
    };
    LiveRoute route;
    for (const auto& known : kPaths)
        if (path == known.path) route.resource = known.resource;
    if (route.resource == LiveResource::kTrend) route.series = names_in(query_value(query, "series"));
    if (route.resource == LiveResource::kNotFound && (route.asset = find_asset(path)) != nullptr)
        route.resource = LiveResource::kAsset;
    return route;
}

}  // namespace vh
