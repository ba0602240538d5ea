#pragma once
// vova-host's web server for the live page (--http): one thread of its own
// that serves the page, its files, the updates as Server-Sent Events and the
// read-only API:
//
//   GET /              the site's overview (a run of one cabinet: its page)
//   GET /cabinets/NAME/               a cabinet's page
//   GET /api/cabinets                 the overview's cards and alarms, as JSON
//   GET /api/events                   the overview's updates (event "site")
//   GET /api/cabinets/NAME/events     an update after every round (event
//                                     "round", data: the view)
//   GET /api/cabinets/NAME/view       the view: what the page shows, as JSON
//   GET /api/cabinets/NAME/record     the latest record as `vova-host decode`
//                                     prints it (404 before the first; header
//                                     X-Vova-Round: its round)
//   GET /api/cabinets/NAME/alarms     the alarms on and those that ended lately
//   GET /api/cabinets/NAME/trend?series=NAME,...   the last hour of currents
//   GET /metrics       every cabinet's counters and readings (Prometheus text)
//
// A run of one cabinet also answers /events and /api/view, /api/record,
// /api/alarms and /api/trend for it. Which target is which answer is
// route_live_target's (live_routes.h).
//
// Nothing changes the device or the run: any other method is refused (405).
// The polling thread only hands over a snapshot (LiveState) and nudges this
// thread; a page that stops reading has its updates coalesced to the latest
// one and is dropped when a write stalls for kStalledStream, so it can hold
// neither a round nor memory. At most `max_streams` pages follow the updates
// and kMaxConnections connections are open, and one client address holds at
// most a share of each (kConnectionsPerAddress, half the streams); more are
// answered 503 at once, without waiting for their request. A connection that
// has not sent a whole request within kRequestTime is closed, so slow
// clients hold a place for that long at most.
//
// With a web configuration (--http-config) the server speaks only HTTPS
// (the handshake within kRequestTime; a plain HTTP request is answered 400;
// a connection over the bound is closed at once rather than answered 503)
// and asks every request for a user and password (401 with
// WWW-Authenticate otherwise), the event streams and /metrics too. The
// bcrypt runs on kCheckers threads of their own, never this one; a header
// that passed is remembered (BasicAuth), and an address that keeps failing
// is answered 429 before any check (LoginLimiter, client_limits.h).
//
// Host: must name the address served (or, when bound to every address, the
// one the connection came to), "localhost" on a loopback address, or one of
// the names given; any other is answered 421, so a foreign web page cannot
// read the page through a name of its own that resolves here (DNS
// rebinding).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "live/web_config.h"

namespace vh {

class LiveSite;

class LiveServer {
public:
    static constexpr std::size_t kDefaultStreams = 16;
    static constexpr std::chrono::seconds kStalledWrite{20};
    static constexpr std::chrono::seconds kRequestTime{5};
    static constexpr std::size_t kMaxConnections = 256;
    // Answers of at least this many bytes go compressed to a client that
    // accepts gzip (smaller ones gain less than the header costs).
    static constexpr std::size_t kGzipFrom = 1024;
    // One client address holds at most a quarter of the connections and
    // half of the pages following (at least one); more from it are answered
    // 503 while others are served.
    static constexpr std::size_t kConnectionsPerAddress = kMaxConnections / 4;
    // A page following whose write has stalled this long (it stopped
    // reading, and what the kernel holds for it is full) is dropped, and
    // its address may not follow again for kStalledWait (429).
    static constexpr std::chrono::seconds kStalledStream{5};
    static constexpr std::chrono::seconds kStalledWait{30};
    // Logins are checked (bcrypt) on kCheckers threads of their own; at most
    // kPendingChecks wait for one, more are answered 503 at once.
    static constexpr std::size_t kCheckers = 2;
    static constexpr std::size_t kPendingChecks = 8;

    // Listens on `address`:`port` (0: any free port) at once; throws
    // std::runtime_error naming the address when it cannot. `hosts`: the
    // names Host: may give besides the address.
    // `web`: HTTPS and users (web_config.h); a certificate or key that
    // cannot be used throws tool::InputError naming the file.
    LiveServer(LiveSite& site, const std::string& address, int port,
               std::vector<std::string> hosts = {}, const WebConfig& web = {},
               std::size_t max_streams = kDefaultStreams);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // "http://ADDRESS:PORT/" (https:// with TLS) with the port actually bound.
    std::string url() const;
    // Bound to the wildcard address (0.0.0.0 or ::): every address serves.
    bool every_address() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vh
