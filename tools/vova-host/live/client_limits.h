#pragma once
// What the live page's server keeps per client address, so that one client
// cannot take from the others what they share.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace vh {

// The address a client is counted under: an IPv4 address (also when it
// comes mapped into IPv6) as itself, an IPv6 address by its /64, the least
// a single host is given.
std::string client_key(const boost::asio::ip::address& address);

// Failed logins per client address. Once an address has failed kFailures
// times within kWindow, it may not try again (429) until the earliest of
// those failures is kWindow old: at most kFailures guesses per kWindow, and
// a refusal costs no bcrypt. Addresses that have not failed lately are
// forgotten; at most kAddresses are kept, the one that failed longest ago
// forgotten first. The server's thread only.
class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kFailures = 5;
    static constexpr std::chrono::seconds kWindow{30};
    static constexpr std::size_t kAddresses = 4096;

    // How long `address` must wait before trying again; zero: it may now.
    std::chrono::seconds wait(const std::string& address, Clock::time_point now);
    void failed(const std::string& address, Clock::time_point now);

private:
    void forget_old(Clock::time_point now);

    std::map<std::string, std::deque<Clock::time_point>> failures_;  // the latest kFailures, oldest first
};

}  // namespace vh
