#pragma once
// vova-host's web server for the live page (--http): one thread of its own
// that serves the page, its files, the updates as Server-Sent Events and the
// read-only API:
//
//   GET /              the live page (and /app.js, /style.css, /uPlot.*)
//   GET /events        an update after every round (event "round", data: the view)
//   GET /api/view      the view: what the page shows, as JSON
//   GET /api/record    the latest record as `vova-host decode` prints it
//                      (404 before the first; header X-Vova-Round: its round)
//   GET /api/alarms    the alarms on and those that ended lately
//   GET /api/trend?series=NAME,...   the last hour of the named currents
//   GET /metrics       the counters in the Prometheus text format
//
// Nothing changes the device or the run: any other method is refused (405).
// The polling thread only hands over a snapshot (LiveState) and nudges this
// thread; a page that stops reading has its updates coalesced to the latest
// one and is dropped when a write stalls for kStalledWrite, so it can hold
// neither a round nor memory. At most `max_streams` pages follow the updates
// and kMaxConnections connections are open; more are answered 503 at once,
// without waiting for their request. A connection that has not sent a whole
// request within kRequestTime is closed, so slow clients hold a place for
// that long at most.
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

namespace vh {

class LiveState;

class LiveServer {
public:
    static constexpr std::size_t kDefaultStreams = 16;
    static constexpr std::chrono::seconds kStalledWrite{20};
    static constexpr std::chrono::seconds kRequestTime{5};
    static constexpr std::size_t kMaxConnections = 256;

    // Listens on `address`:`port` (0: any free port) at once; throws
    // std::runtime_error naming the address when it cannot. `hosts`: the
    // names Host: may give besides the address.
    LiveServer(LiveState& state, const std::string& address, int port,
               std::vector<std::string> hosts = {}, std::size_t max_streams = kDefaultStreams);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // "http://ADDRESS:PORT/" with the port actually bound.
    std::string url() const;
    // Bound to the wildcard address (0.0.0.0 or ::): every address serves.
    bool every_address() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vh
