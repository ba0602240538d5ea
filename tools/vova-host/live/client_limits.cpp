/*
 * Turns client addresses into counting keys and makes a key that failed too often wait. wait only
 * reads the history and failed only adds to it, so a caller has to use both, with the same key and
 * the same clock.
 */
#include "live/client_limits.h"

#include <algorithm>
#include <iterator>

namespace vh {

namespace net = boost::asio;

std::string client_key(const net::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    const net::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    net::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Clearing the last 8 bytes gives one key to a whole /64: 2001:db8:1:2::5 and 2001:db8:1:2::9
    // both become "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

std::chrono::seconds LoginLimiter::wait(const std::string& address, Clock::time_point now) {
    const auto found = failures_.find(address);
    if (found == failures_.end() || found->second.size() < kFailures) return std::chrono::seconds(0);
    // With failures at 0, 5, 10, 15 and 20 s, the front is 0 and free_at is 30 s, so a try at 21 s
    // must wait 9.
    const Clock::time_point free_at = found->second.front() + kWindow;
    if (now >= free_at) return std::chrono::seconds(0);
    // Whole seconds, rounded up: Retry-After never says "now" too early.
    return std::chrono::ceil<std::chrono::seconds>(free_at - now);
}

void LoginLimiter::failed(const std::string& address, Clock::time_point now) {
    // Room is made before operator[] below inserts the new address; a known address adds no entry.
    if (failures_.count(address) == 0 && failures_.size() >= kAddresses) forget_old(now);
    std::deque<Clock::time_point>& times = failures_[address];
    times.push_back(now);
    while (times.size() > kFailures) times.pop_front();
}

void LoginLimiter::forget_old(Clock::time_point now) {
    // back() needs a non-empty deque, which holds because failed pushes a time into each entry it
    // creates.
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.back() >= kWindow ? failures_.erase(it) : std::next(it);
    if (failures_.size() < kAddresses) return;
    const auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        return a.second.back() < b.second.back();
    });
    failures_.erase(oldest);
}

}  // namespace vh
