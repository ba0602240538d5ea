/*
 * Splits the text into address and port, checks the address here and leaves the port to
 * port_number. Without a colon the default address stays.
 */
#include "live/http_endpoint.h"

#include <boost/asio/ip/address.hpp>

#include "json_file.h"
#include "line/host_port.h"

namespace vh {

using tool::InputError;

HttpEndpoint parse_http_endpoint(const std::string& text) {
    HttpEndpoint endpoint;
    std::string port = text;
    // The last colon is the separator, so "[::1]:8080" gives "[::1]" and "8080". A bare "::1"
    // splits into ":" and "1", and ":" then fails as an address.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        endpoint.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (endpoint.address.size() >= 2 && endpoint.address.front() == '[' &&
            endpoint.address.back() == ']')
            endpoint.address = endpoint.address.substr(1, endpoint.address.size() - 2);
        // One enclosing pair of brackets is gone by now; any bracket left, or an empty address as
        // in ":8080", is refused.
        if (endpoint.address.empty() || endpoint.address.find_first_of("[]") != std::string::npos)
            throw InputError("--http: \"" + text + "\" is not [ADDR:]PORT");
        boost::system::error_code ec;
        boost::asio::ip::make_address(endpoint.address, ec);
        if (ec && endpoint.address != "localhost")
            throw InputError("--http: \"" + endpoint.address +
                             "\" is not an IP address (nor localhost)");
    }
    if (text.empty()) throw InputError("--http: give [ADDR:]PORT, not an empty value");
    endpoint.port = port_number("--http", port, 0);
    return endpoint;
}

}  // namespace vh
