#pragma once
// Where the live page is served (--http, or a site file's http).

#include <string>
#include <vector>

namespace vh {

struct HttpEndpoint {
    std::string address = "127.0.0.1";  // an IP address, or "localhost"
    int port = 0;  // 0: any free port
    std::vector<std::string> hosts;  // --http-host: names Host: may give besides the address
    std::string config;  // --http-config: HTTPS and users (live/web_config.h); empty: none
};

// "[ADDR:]PORT", "[IPv6]:PORT"; the address defaults to 127.0.0.1. Throws
// tool::InputError naming --http.
HttpEndpoint parse_http_endpoint(const std::string& text);

}  // namespace vh
