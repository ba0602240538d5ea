// When the live page's server compresses an answer, and that what it sends
// is the answer: a client that refuses gzip must never get it, and one that
// asks must get the same bytes back when it inflates.

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

#include "live/http_gzip.h"

namespace {

// What a gzip reader makes of `data`: zlib's inflate with the gzip wrapper.
std::string gunzip(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out;
    char chunk[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&z);
    return out;
}

// Each Accept-Encoding value lets gzip or not as HTTP's rules for codings
// and qualities say.
TEST(HttpGzip, AcceptEncodingAsHttpReadsIt) {
    const struct {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},  // browsers
        {"deflate, GZip", true},      // names without regard to case
        {"x-gzip", true},
        {"gzip;q=0.5", true},
        {" gzip ; q=1.000 ", true},
        {"*", true},
        {"identity;q=1, *;q=0.1", true},
        {"", false},
        {"identity", false},
        {"deflate, br", false},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"*;q=0", false},
        {"gzip;q=0, *", false},   // named beats the wildcard
        {"*, gzip;q=0", false},
        {"gzip;q=0.001, *;q=0", true},
        {"gzipped", false},
        {"gzip;q=2", false},      // malformed qualities count as refusals
        {"gzip;q=1.5", false},
        {"gzip;q=0.0001", false},
        {"gzip;q=", false},
        {"gzip;q=abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(vh::accepts_gzip(c.header), c.gzip) << '"' << c.header << '"';
}

// A body comes back whole from a gzip reader, empty, text and bytes alike,
// and a page's worth of repeated metrics text is sent much smaller.
TEST(HttpGzip, WhatIsSentInflatesToTheBody) {
    std::string metrics;
    for (int i = 0; i < 2000; ++i)
        metrics += "vova_feed_current_amperes{cabinet=\"c" + std::to_string(i % 7) + "\",position=\"Q1F" +
                   std::to_string(i) + "\"} " + std::to_string(i * 0.37) + "\n";
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    for (const std::string& body : {std::string(), std::string("x"), metrics, bytes})
        EXPECT_EQ(gunzip(vh::gzip(body)), body) << body.size() << " bytes";
    EXPECT_LT(vh::gzip(metrics).size() * 4, metrics.size());
}

}  // namespace
