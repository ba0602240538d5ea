// Fuzzes the live page's requests apart from its sockets: the HTTP request
// parser as the server sets it up (Boost.Beast, the same header and body
// limits) and the routing and query parsing of the target it finds.
//
// Any bytes as a request: the parser takes them or refuses them, never
// fails otherwise; a target it takes goes to the one resource its path
// names (the API's paths, "/" and the page's files, nothing else: any other
// path is not found), and to /api/trend with names none of which is empty
// or holds a comma.
//
// A query made from the input: names of any bytes, percent-encoded by the
// rule (a byte as %XX in either case, a space also as '+', letters and
// digits also as they are) and joined by commas as the value of a "series"
// pair among other pairs: /api/trend?... must ask for exactly those names,
// split at their commas, empty ones dropped, the first "series" pair taken.
//
// Input: a first byte; even: the rest is a request as it comes on a
// connection; odd: the rest makes the query, pieces separated by 0 bytes:
// the first the other pairs (sent before the series pair when the first
// byte's bit 1 is set), the others the names; each byte's encoding is
// chosen by the first byte's bits 2 to 7 and the byte's place.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "fuzz_support.h"
#include "live/live_assets.h"
#include "live/live_routes.h"

namespace {

namespace http = boost::beast::http;
using vh::LiveResource;

const struct {
    const char* path;
    LiveResource resource;
} kApi[] = {
    {"/events", LiveResource::kEvents},     {"/api/view", LiveResource::kView},
    {"/api/record", LiveResource::kRecord}, {"/api/alarms", LiveResource::kAlarms},
    {"/api/trend", LiveResource::kTrend},   {"/metrics", LiveResource::kMetrics},
};

// The path of a target: what comes before its first '?'.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

void check_route(const std::string& target, const vh::LiveRoute& route) {
    const std::string path = path_of(target);
    LiveResource expected = LiveResource::kNotFound;
    for (const auto& api : kApi)
        if (path == api.path) expected = api.resource;
    const std::string file = path == "/" ? "/index.html" : path;
    if (expected == LiveResource::kNotFound)
        for (std::size_t i = 0; i < vh::kLiveAssetCount; ++i)
            if (file == vh::kLiveAssets[i].path) expected = LiveResource::kAsset;
    FUZZ_CHECK(route.resource == expected);
    FUZZ_CHECK((route.asset != nullptr) == (expected == LiveResource::kAsset));
    if (route.asset != nullptr) FUZZ_CHECK(file == route.asset->path);
    if (expected != LiveResource::kTrend) FUZZ_CHECK(route.series.empty());
    for (const std::string& name : route.series)
        FUZZ_CHECK(!name.empty() && name.find(',') == std::string::npos);
}

// A request as it comes on a connection, parsed as the server parses it.
void check_request(const std::string& bytes) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(1024);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < bytes.size() && !ec && !parser.is_done()) {
        const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_header_done()) return;
    const std::string target(parser.get().target());
    check_route(target, vh::route_live_target(target));
}

bool keeps_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string encoded(const std::string& text, uint8_t style) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned choice = (style >> (i % 3 * 2)) & 3;
        if (c == ' ' && choice == 0) {
            out += '+';
        } else if (keeps_as_is(c) && choice != 3) {
            out += static_cast<char>(c);
        } else {
            const char* hex = choice & 1 ? kLower : kUpper;
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(at, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// The query's other pairs: from the input, with every pair that would be a
// series pair renamed, and with no '#' (an end of the target a browser cuts).
std::string other_pairs(std::string text) {
    for (char& c : text)
        if (c == '#') c = '_';
    std::string out;
    for (std::string pair : split(text, '&')) {
        if (pair.compare(0, 7, "series=") == 0) pair[0] = 'S';
        if (!out.empty()) out += '&';
        out += pair;
    }
    return out;
}

void check_query(const std::string& bytes, uint8_t mode) {
    const std::vector<std::string> pieces = split(bytes, '\0');
    std::string joined;
    for (std::size_t i = 1; i < pieces.size(); ++i) joined += (i > 1 ? "," : "") + pieces[i];
    std::vector<std::string> expected;
    for (const std::string& name : split(joined, ','))
        if (!name.empty()) expected.push_back(name);

    const std::string series = "series=" + encoded(joined, static_cast<uint8_t>(mode >> 2));
    const std::string others = other_pairs(pieces[0]);
    std::string query;
    if (mode & 2)
        query = others + "&" + series + "&series=later";
    else
        query = series + "&series=later" + (others.empty() ? "" : "&" + others);
    const vh::LiveRoute route = vh::route_live_target("/api/trend?" + query);
    FUZZ_CHECK(route.resource == LiveResource::kTrend);
    FUZZ_CHECK(route.series == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        check_request(rest);
        // The bytes as a target too, whether or not they make a request.
        check_route(rest, vh::route_live_target(rest));
    } else {
        check_query(rest, data[0]);
    }
    return 0;
}
