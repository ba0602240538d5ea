/*
 * Runs a read-only Modbus TCP listener on one thread. The constructor binds the socket and starts
 * serve, which polls a wake pipe, the listener and each connection; what arrives is gathered per
 * connection, answered by answer_request from the register table, and queued until the socket
 * takes it. Connections belong to that thread alone, so they need no lock; other threads see only
 * the atomic counters and what was fixed before the thread started. The destructor writes to the
 * pipe, joins the thread and only then closes the descriptors.
 */
#include "server/register_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <stdexcept>
#include <vector>

#include "json_file.h"
#include "line/host_port.h"
#include "server/register_table.h"

namespace vh {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from a connection at once; the replies waiting for it at most
// (more requests stay unread until they are sent).
constexpr std::size_t kReadChunk = 4096;
// Tested before each answer, so the queue can pass this mark by one reply, at most 259 bytes.
constexpr std::size_t kMostPending = 16 * 1024;

// Reads errno, so it has to be called before another call can change it.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The address a client is counted under: an IPv4 address (also mapped into
// IPv6) as itself, an IPv6 address by its /64.
std::string client_key(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        // A mapped address carries its IPv4 part in the last four of 16 bytes, hence the offset of
        // 12. The key is then the same as for a plain IPv4 peer.
        inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
        return text;
    }
    // The lower eight bytes stay zero, so all hosts of one /64 get the same key and share one
    // allowance.
    in6_addr prefix{};
    std::memcpy(prefix.s6_addr, v6.sin6_addr.s6_addr, 8);
    inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

// One client's state, owned by serve's thread. `closing` is only a mark: the helpers set it, and
// the connection is dropped at the end of its turn in the loop, so that no iterator is invalidated
// under them.
struct Connection {
    int fd = -1;
    std::string address;
    std::vector<uint8_t> in;  // what came and has not been answered yet
    std::string out;          // replies not sent yet
    Clock::time_point last_activity;
    bool closing = false;
};

}  // namespace

ServerEndpoint parse_server_endpoint(const std::string& text, const std::string& option) {
    if (text.empty()) throw tool::InputError(option + ": give [ADDR:]PORT, not an empty value");
    ServerEndpoint endpoint;
    // Without a colon the whole text is the port, and the address keeps its default.
    const bool has_address = text.find(':') != std::string::npos;
    std::string port = text;
    if (has_address) {
        const HostPort parts = split_host_port(option, text, text, "[ADDR:]PORT", false);
        if (parts.port.empty()) throw tool::InputError(option + ": \"" + text + "\" is not [ADDR:]PORT");
        endpoint.address = parts.host;
        port = parts.port;
        in6_addr any{};
        if (endpoint.address != "localhost" &&
            inet_pton(AF_INET, endpoint.address.c_str(), &any) != 1 &&
            inet_pton(AF_INET6, endpoint.address.c_str(), &any) != 1)
            throw tool::InputError(option + ": \"" + endpoint.address +
                                   "\" is not an IP address (nor localhost)");
    }
    endpoint.port = port_number(option, port, 0);
    return endpoint;
}

RegisterServer::RegisterServer(const RegisterTable& table, const ServerEndpoint& endpoint,
                               std::chrono::milliseconds idle)
    : table_(table), idle_(idle) {
    // AI_NUMERICHOST below rules out name lookups, so localhost has to become a number first.
    const std::string address = endpoint.address == "localhost" ? "127.0.0.1" : endpoint.address;
    const std::string shown = (address.find(':') != std::string::npos ? "[" + address + "]" : address) +
                              ":" + std::to_string(endpoint.port);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved =
        getaddrinfo(address.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
    if (resolved != 0) throw std::runtime_error(shown + ": " + gai_strerror(resolved));
    listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        freeaddrinfo(found);
        throw system_error(shown);
    }
    const int on = 1;
    // Lets a restarted run bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = bind(listener_, found->ai_addr, found->ai_addrlen) == 0 &&
                       listen(listener_, SOMAXCONN) == 0;
    freeaddrinfo(found);
    if (!bound || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::runtime_error error = system_error(shown);
        close(listener_);
        throw error;
    }
    // Asks the system for the port, since with port 0 it is chosen only at the bind.
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
    const int port = local.ss_family == AF_INET
                         ? ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port)
                         : ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    endpoint_ = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                std::to_string(port);
    every_address_ = address == "0.0.0.0" || address == "::";
    // Started last: serve uses the listener, the pipe and the counters at once, and a throw after
    // this point would destroy a thread not yet joined, which ends the program.
    thread_ = std::thread([this] { serve(); });
}

RegisterServer::~RegisterServer() {
    const char stop = 's';
    if (write(wake_[1], &stop, 1) < 0) {
        // The pipe is empty and ours: a write cannot fail but for a signal.
    }
    // Joined before the closes, or the thread could poll a descriptor already closed or given out
    // again.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

// Each counter is loaded on its own, so figures taken while the server runs may be a moment apart.
RegisterServer::Figures RegisterServer::figures() const {
    Figures f;
    f.connections = connections_;
    f.connections_refused = connections_refused_;
    f.answered = answered_;
    f.exceptions = exceptions_;
    f.closed_bad = closed_bad_;
    return f;
}

void RegisterServer::serve() {
    std::list<Connection> connections;
    std::map<std::string, std::size_t> per_address;
    const UnitLookup lookup = [this](int unit) { return table_.lookup(unit); };

    // Keeps the count per address in step with the list and returns the next connection, for use
    // inside a loop.
    const auto drop = [&](std::list<Connection>::iterator c) {
        close(c->fd);
        if (--per_address[c->address] == 0) per_address.erase(c->address);
        return connections.erase(c);
    };
    // Every whole request waiting, answered while the replies fit.
    const auto answer = [&](Connection& c) {
        std::size_t used = 0;
        while (!c.closing && c.out.size() < kMostPending) {
            const RequestAnswer a =
                answer_request(c.in.data() + used, c.in.size() - used, lookup, Clock::now());
            // The bytes stay in `in` for the next read: a request of 12 bytes arriving as 5 and 7
            // is answered after the second part.
            if (a.kind == RequestAnswer::Kind::kIncomplete) break;
            if (a.kind == RequestAnswer::Kind::kClose) {
                ++closed_bad_;
                c.closing = true;
                break;
            }
            ++(a.kind == RequestAnswer::Kind::kRegisters ? answered_ : exceptions_);
            c.out += a.reply;
            used += a.used;
            // Only an answered request or sent bytes count as activity; a client trickling in an
            // unfinished frame still runs into the idle limit.
            c.last_activity = Clock::now();
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
    };
    const auto send_out = [&](Connection& c) {
        while (!c.out.empty()) {
            // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE
            // that would end the process. When the socket is full, the rest stays in `out` and is
            // polled for POLLOUT.
            const ssize_t sent = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) c.closing = true;
                return;
            }
            c.out.erase(0, static_cast<std::size_t>(sent));
            c.last_activity = Clock::now();
        }
    };

    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        // The order is relied on below: the wake pipe at 0, the listener at 1, the connections
        // from 2 in list order.
        polled.push_back({wake_[0], POLLIN, 0});
        polled.push_back({listener_, POLLIN, 0});
        auto deadline = Clock::now() + std::chrono::seconds(1);
        for (const Connection& c : connections) {
            // A connection whose replies wait is not read until they are sent.
            polled.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            deadline = std::min(deadline, c.last_activity + idle_);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast cuts off part milliseconds, so one is added: with 0.4 ms left, poll waits 1 ms
        // instead of spinning at 0. The lower bound matters because a negative timeout would wait
        // without end.
        if (poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait.count() + 1, 0))) < 0 &&
            errno != EINTR)
            continue;
        if (polled[0].revents != 0) break;

        // Each connection as polled (new ones only from the next turn).
        std::size_t i = 2;
        const auto now = Clock::now();
        // `i` moves on even when a connection is dropped, as it counts the entries polled and not
        // those that remain.
        for (auto c = connections.begin(); c != connections.end(); ++i) {
            const short events = polled[i].revents;
            if ((events & POLLOUT) != 0) {
                send_out(*c);
                if (c->out.empty()) answer(*c);  // requests read behind the replies
                send_out(*c);
            } else if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                uint8_t chunk[kReadChunk];
                // One chunk a turn, so a busy client cannot hold up the others; poll reports what
                // is left again.
                const ssize_t got = recv(c->fd, chunk, sizeof chunk, 0);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) c->closing = true;
                } else {
                    c->in.insert(c->in.end(), chunk, chunk + got);
                    answer(*c);
                    send_out(*c);
                }
            }
            // `now` is from before this turn's work, so a connection just active gives a negative
            // difference and stays.
            if (c->closing || now - c->last_activity >= idle_)
                c = drop(c);
            else
                ++c;
        }

        // Accepted after the loop above, because a new connection has no entry in `polled` yet.
        if ((polled[1].revents & POLLIN) != 0) {
            for (;;) {
                sockaddr_storage peer{};
                socklen_t size = sizeof peer;
                const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;  // none left (or one that failed on its way in)
                const std::string key = client_key(peer);
                if (connections.size() >= kMaxConnections || per_address[key] >= kConnectionsPerAddress) {
                    // Accepted and then closed, since a connection left in the queue would wake
                    // poll again and again.
                    close(fd);
                    ++connections_refused_;
                    // The lookup above creates a zero entry for an unknown address; without this,
                    // refused clients would make the map grow.
                    if (per_address[key] == 0) per_address.erase(key);
                    continue;
                }
                ++per_address[key];
                ++connections_;
                connections.push_back({fd, key, {}, {}, Clock::now(), false});
            }
        }
    }
    // Reached once the destructor has woken the thread; replies still queued are discarded.
    for (auto c = connections.begin(); c != connections.end();) c = drop(c);
}

}  // namespace vh
