/*
 * Decides from an Accept-Encoding value whether gzip may be sent, and compresses a body in one
 * pass. accepts_gzip cuts the list at commas, has quality read each item's parameters, and weighs
 * gzip's own entry against the wildcard. The two public functions share no state, so the caller
 * must ask the first before sending what the second returns.
 */
#include "live/http_gzip.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <zlib.h>

namespace vh {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, so a char is made
               // unsigned first.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The quality of one coding's parameters ("q=0.5"): 1 when not given, -1
// when malformed. HTTP allows at most three decimals, 0 to 1.
double quality(std::string_view params) {
    double q = 1;
    // Parameters other than q are skipped, and a later q replaces an earlier one; a malformed q
    // ends the search at once.
    while (!params.empty()) {
        const std::size_t semi = params.find(';');
        const std::string_view param = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !same_word(trim(param.substr(0, eq)), "q")) continue;
        const std::string_view value = trim(param.substr(eq + 1));
        if (value.empty() || (value[0] != '0' && value[0] != '1')) return -1;
        // Five characters are a digit, the point and three decimals. "1." and "0." pass, while
        // "0.1234" is too long.
        if (value.size() > 1 && (value[1] != '.' || value.size() > 5)) return -1;
        for (std::size_t i = 2; i < value.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(value[i]))) return -1;
            // Nothing above 1 is allowed: "1.000" passes and "1.001" is malformed.
            if (value[0] == '1' && value[i] != '0') return -1;
        }
        q = value[0] == '1' ? 1 : 0;
        // "0.25" starts at 0, then adds 2/10 and 5/100.
        for (std::size_t i = 2, scale = 10; i < value.size(); ++i, scale *= 10)
            q += static_cast<double>(value[i] - '0') / static_cast<double>(scale);
    }
    return q;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
    // -2 lies below the -1 of a malformed quality, so a gzip entry that is present but malformed
    // still counts as named.
    double named = -2;  // gzip named: its quality
    double any = -2;    // "*": its quality
    while (!accept_encoding.empty()) {
        const std::size_t comma = accept_encoding.find(',');
        const std::string_view item = trim(accept_encoding.substr(0, comma));
        accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view coding = trim(item.substr(0, semi));
        const double q = quality(semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1));
        if (same_word(coding, "gzip") || same_word(coding, "x-gzip"))
            named = std::max(named, q);
        else if (coding == "*")
            any = std::max(any, q);
    }
    // A named gzip overrides the wildcard even when it refuses: "gzip;q=0, *" leaves named at 0
    // and any at 1, and the answer is false. An empty value leaves both at -2, also false.
    return named > -2 ? named > 0 : any > 0;
}

std::string gzip(std::string_view body) {
    z_stream z{};
    // 15 window bits, +16 for the gzip header and trailer.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: cannot start zlib");
    // The bound is asked for after deflateInit2 so that it covers the chosen settings and the gzip
    // wrapper; with that much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // zlib's state is released before the result is checked, so the throw below does not leak it.
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("gzip: zlib did not finish");
    return out;
}

}  // namespace vh
