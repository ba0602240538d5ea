// Fuzzes the live page's requests apart from its sockets: the HTTP request
// parser as the server sets it up (Boost.Beast, the same header and body
// limits) and the routing and query parsing of the target it finds, for a
// run of one cabinet and for a site of three.
//
// Any bytes as a request: the parser takes them or refuses them, never
// fails otherwise; a target it takes is routed to one answer: a page file
// that exists, /metrics exactly for "/metrics", a cabinet's answer only for
// a cabinet whose name the path's cabinet segment spells exactly once
// percent-decoded, trend names none of which is empty or holds a comma,
// and a refusal of one line.
//
// A query made from the input: names of any bytes, percent-encoded by the
// rule (a byte as %XX in either case, a space also as '+', letters and
// digits also as they are) and joined by commas as the value of a "series"
// pair among other pairs: a cabinet's trend must ask for exactly those
// names, split at their commas, empty ones dropped, the first "series" pair
// taken.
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
using Kind = vh::LiveRoute::Kind;

const std::vector<std::string> kOne = {"north"};
const std::vector<std::string> kSite = {"north", "south-east", "x.y"};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX as the byte it names; anything else as it is.
std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path of a target: what comes before its first '?'.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// The segment after "cabinets/" in a cabinet's page or answer, as sent.
std::string cabinet_segment(const std::string& path) {
    std::size_t at = std::string::npos;
    if (path.compare(0, 10, "/cabinets/") == 0) at = 10;
    if (path.compare(0, 14, "/api/cabinets/") == 0) at = 14;
    if (at == std::string::npos) return {};
    return path.substr(at, path.find('/', at) == std::string::npos ? std::string::npos
                                                                     : path.find('/', at) - at);
}

bool is_cabinet_answer(Kind kind) {
    return kind == Kind::kView || kind == Kind::kRecord || kind == Kind::kAlarms ||
           kind == Kind::kTrend || kind == Kind::kEvents;
}

void check_route(const std::string& target, const std::vector<std::string>& cabinets,
                 const vh::LiveRoute& route) {
    const std::string path = path_of(target);
    FUZZ_CHECK((route.kind == Kind::kMetrics) == (path == "/metrics"));
    FUZZ_CHECK(route.cabinet >= -1 && route.cabinet < static_cast<int>(cabinets.size()));
    FUZZ_CHECK((route.asset != nullptr) == (route.kind == Kind::kAsset));
    if (route.asset != nullptr) {
        bool served = false;
        for (std::size_t i = 0; i < vh::kLiveAssetCount; ++i)
            served = served || route.asset == &vh::kLiveAssets[i];
        FUZZ_CHECK(served);
    }
    if (is_cabinet_answer(route.kind)) FUZZ_CHECK(route.cabinet >= 0);
    // A cabinet reached by name is the one its segment spells, exactly.
    if (route.cabinet >= 0 && !cabinet_segment(path).empty())
        FUZZ_CHECK(decoded(cabinet_segment(path)) == cabinets[static_cast<std::size_t>(route.cabinet)]);
    // The one-cabinet addresses answer only a run of one cabinet.
    if (route.kind != Kind::kNotFound && path.compare(0, 10, "/cabinets/") != 0 &&
        path.compare(0, 14, "/api/cabinets/") != 0 && route.cabinet >= 0)
        FUZZ_CHECK(cabinets.size() == 1);
    if (route.kind != Kind::kTrend) FUZZ_CHECK(route.series.empty());
    for (const std::string& name : route.series)
        FUZZ_CHECK(!name.empty() && name.find(',') == std::string::npos);
    if (route.kind == Kind::kNotFound || route.kind == Kind::kBadRequest) {
        FUZZ_CHECK(!route.why.empty() && route.why.back() == '\n');
        FUZZ_CHECK(route.why.find('\n') == route.why.size() - 1);
    }
}

void check_target(const std::string& target) {
    check_route(target, kOne, vh::route_live_target(target, kOne));
    check_route(target, kSite, vh::route_live_target(target, kSite));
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
    check_target(target);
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
    const vh::LiveRoute one = vh::route_live_target("/api/trend?" + query, kOne);
    FUZZ_CHECK(one.kind == Kind::kTrend && one.cabinet == 0);
    FUZZ_CHECK(one.series == expected);
    const vh::LiveRoute site = vh::route_live_target("/api/cabinets/south-east/trend?" + query, kSite);
    FUZZ_CHECK(site.kind == Kind::kTrend && site.cabinet == 1);
    FUZZ_CHECK(site.series == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        check_request(rest);
        // The bytes as a target too, whether or not they make a request.
        check_target(rest);
    } else {
        check_query(rest, data[0]);
    }
    return 0;
}
