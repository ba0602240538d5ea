#pragma once

// Answers compressed for the clients that ask: Prometheus always sends
// "Accept-Encoding: gzip", and a site's /metrics is some megabytes of text
// that gzip makes a tenth of.

#include <string>
#include <string_view>

namespace vh {

// Whether an Accept-Encoding value lets an answer be sent as gzip: "gzip"
// (or "x-gzip", or "*" when gzip is not named) with a quality above zero.
// Names are matched without regard to case; a malformed quality counts as
// not acceptable.
bool accepts_gzip(std::string_view accept_encoding);

// `body` as one gzip member (RFC 1952), compressed for speed: the serving
// thread compresses while other clients wait.
std::string gzip(std::string_view body);

}  // namespace vh
