#pragma once
// The port of a "HOST:PORT" endpoint as a server prints it.

#include <string>

namespace tooltest {

inline std::string port_of(const std::string& endpoint) {
    return endpoint.substr(endpoint.rfind(':') + 1);
}

}  // namespace tooltest
