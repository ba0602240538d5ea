#include "live/live_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <new>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <type_traits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/asio/ssl.hpp>

#include "live/client_limits.h"
#include "live/http_gzip.h"
#include "live/live_assets.h"
#include "live/live_routes.h"
#include "live/live_site.h"
#include "live/live_state.h"
#include "live/web_config.h"
#include "json_file.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vh {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// The bcrypt checks yield the cores to the threads that answer others and
// poll: a checker runs at nice +10 over the run (on Linux a thread's own
// priority), set once per thread. A refused change leaves it as it was.
void lower_this_threads_priority() {
    static thread_local const bool lowered = [] {
        const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, thread);
        if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(now + 10, 19));
        return true;
    }();
    (void)lowered;
}

const char* content_type(const std::string& path) {
    const auto ends_with = [&path](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends_with(".html")) return "text/html; charset=utf-8";
    if (ends_with(".js")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// An update: "round" for a cabinet's page, "site" for the overview.
std::string event_text(const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// A connection as the server's update loop sees it.
class Session {
public:
    virtual ~Session() = default;
    virtual void send_event(std::shared_ptr<const std::string> text) = 0;
    virtual int follows() const = 0;
};

// Room for the one post of an update in flight (update_posted keeps it to
// one), so that a round's post to the server's thread allocates nothing; a
// post that finds it taken is allocated as usual.
class PostRoom {
public:
    void* take(std::size_t size) {
        if (size <= sizeof bytes_ && !taken_.exchange(true)) return bytes_;
        return ::operator new(size);
    }
    void give(void* p) noexcept {
        if (p == static_cast<void*>(bytes_))
            taken_ = false;
        else
            ::operator delete(p);
    }

private:
    alignas(std::max_align_t) unsigned char bytes_[256];
    std::atomic<bool> taken_{false};
};

template <class T>
struct PostAllocator {
    using value_type = T;
    explicit PostAllocator(PostRoom* r) noexcept : room(r) {}
    template <class U>
    PostAllocator(const PostAllocator<U>& other) noexcept : room(other.room) {}
    T* allocate(std::size_t n) { return static_cast<T*>(room->take(sizeof(T) * n)); }
    void deallocate(T* p, std::size_t) noexcept { room->give(p); }
    template <class U>
    bool operator==(const PostAllocator<U>& other) const noexcept { return room == other.room; }
    template <class U>
    bool operator!=(const PostAllocator<U>& other) const noexcept { return room != other.room; }
    PostRoom* room;
};

// The update told to the server's thread, its post made in the room.
template <class Server>
struct PostedUpdate {
    using allocator_type = PostAllocator<void>;
    allocator_type get_allocator() const noexcept { return allocator_type(room); }
    void operator()() const { server->broadcast(); }
    Server* server;
    PostRoom* room;
};

}  // namespace

struct LiveServer::Impl {
    LiveSite& site;
    std::size_t max_streams;
    std::size_t max_connections;
    std::vector<std::string> hosts;  // lower case; the bound address among them
    std::unique_ptr<net::ssl::context> tls;  // HTTPS when set
    std::unique_ptr<BasicAuth> auth;          // users when set
    bool loopback = false;
    bool every_address = false;
    // Touched on the server's thread only. Declared before the I/O context,
    // whose destruction destroys the sessions still waiting in it.
    std::size_t connections = 0;
    std::size_t stream_count = 0;
    std::vector<std::weak_ptr<Session>> streams;
    // What each client address holds, and whether it must wait before it may
    // follow the updates again; kept while it holds anything or waits.
    struct Address {
        std::size_t connections = 0;  // refused ones too, while they are answered
        std::size_t streams = 0;
        std::chrono::steady_clock::time_point stalled_until{};
    };
    std::map<std::string, Address> per_address;
    std::size_t max_streams_per_address;
    static constexpr std::size_t kRefusalsPerAddress = 4;
    LoginLimiter logins;
    std::size_t pending_checks = 0;  // logins handed to the checkers, not yet back
    std::atomic<bool> update_posted{false};
    PostRoom post_room;  // the posted update's
    std::string url;
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    // The bcrypt checks of logins (with users only). Declared after the I/O
    // context: destroyed first, it finishes the check under way, and the
    // sessions it held go back into the context or are released with it.
    std::unique_ptr<net::thread_pool> checkers;

    Impl(LiveSite& live, std::size_t streams_most)
        : site(live),
          max_streams(streams_most),
          max_connections(LiveServer::kMaxConnections),
          max_streams_per_address(std::max<std::size_t>(1, streams_most / 2)) {}

    void forget_if_idle(const std::string& peer) {
        const auto found = per_address.find(peer);
        if (found != per_address.end() && found->second.connections == 0 &&
            found->second.stalled_until <= std::chrono::steady_clock::now())
            per_address.erase(found);
    }

    // Whether a request's Host: names this server (see live_server.h).
    bool host_allowed(const std::string& host, const tcp::endpoint& local) const;

    void accept();
    void broadcast();
    // The event a page following `cabinet` (-1: the overview) gets now.
    std::string event_of(int cabinet) const;
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One connection, plain (Stream = beast::tcp_stream) or over TLS
// (ssl_stream<tcp_stream>).
template <class Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... Args>
    HttpSession(LiveServer::Impl& server, bool refuse, std::string peer, tcp::socket socket,
                Args&... args)
        : server_(server), stream_(std::move(socket), args...), refuse_(refuse), peer_(std::move(peer)) {
        ++server_.connections;
        ++server_.per_address[peer_].connections;
    }

    ~HttpSession() override {
        --server_.connections;
        LiveServer::Impl::Address& mine = server_.per_address[peer_];
        --mine.connections;
        if (streaming_) {
            --server_.stream_count;
            --mine.streams;
            server_.site.set_clients(server_.stream_count);
        }
        server_.forget_if_idle(peer_);
    }

    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void start() {
        if (refuse_ && kTls) return;  // no room: closed at once, no handshake spent on it
        if (refuse_)
            refuse_at_once();
        else if constexpr (kTls)
            handshake();
        else
            read(false);
    }

    // An update for a page that follows them: written at once, or kept as
    // the next one to write (replacing any kept before) while a write is
    // under way.
    void send_event(std::shared_ptr<const std::string> text) override {
        if (writing_) {
            pending_ = std::move(text);
            return;
        }
        writing_ = true;
        current_ = std::move(text);
        lowest().expires_after(LiveServer::kStalledStream);
        net::async_write(stream_, net::buffer(*current_),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->event_written(ec);
                         });
    }

    int follows() const override { return follows_; }

private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // TLS: the handshake within the request's deadline. What comes first is
    // looked at: a client speaking plain HTTP to this port is told so (400)
    // instead of getting a failed handshake.
    void handshake() {
        lowest().expires_after(LiveServer::kRequestTime);
        lowest().async_read_some(
            buffer_.prepare(1024), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) return;
                self->buffer_.commit(n);
                if (n > 0 && static_cast<const unsigned char*>(self->buffer_.data().data())[0] != 0x16)
                    return self->plain_to_tls();
                if constexpr (kTls)
                    self->stream_.async_handshake(
                        net::ssl::stream_base::server, self->buffer_.data(),
                        [self](beast::error_code ec2, std::size_t used) {
                            // Not TLS, no certificate it accepts, or records
                            // sent before the handshake was over: closed.
                            if (ec2 || used != self->buffer_.size()) return;
                            self->buffer_.consume(used);
                            self->read(true);
                        });
            });
    }

    void plain_to_tls() {
        const std::string body = "Client sent an HTTP request to an HTTPS server (TLS).\n";
        auto text = std::make_shared<const std::string>(
            "HTTP/1.0 400 Bad Request\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        lowest().expires_after(std::chrono::seconds(2));
        net::async_write(lowest(), net::buffer(*text),
                         [self = this->shared_from_this(), text](beast::error_code, std::size_t) {
                             beast::error_code ignored;
                             self->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
                         });
    }

    // After an answer that ends the connection.
    void finish() {
        if constexpr (kTls) {
            lowest().expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                self->lowest().socket().close(ignored);
            });
        } else {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    // Over the bound: 503 without waiting for the request, then the
    // connection closes once the client has sent what it had.
    void refuse_at_once() {
        answer_and_close(http::status::service_unavailable, "too many clients; try again later\n");
    }

    // An answer written whatever the client sent or still sends, then the
    // sending side shut and what the client still sends read away (for at
    // most 2 s), so that the answer is not lost to a reset.
    void answer_and_close(http::status status, const std::string& body) {
        const auto reason = http::obsolete_reason(status);
        auto text = std::make_shared<const std::string>(
            "HTTP/1.1 " + std::to_string(static_cast<unsigned>(status)) + " " +
            std::string(reason.data(), reason.size()) + "\r\n"
            "Server: vova-host\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n" +
            (status == http::status::service_unavailable ? "Retry-After: 5\r\n" : "") +
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        lowest().expires_after(std::chrono::seconds(2));
        net::async_write(stream_, net::buffer(*text),
                         [self = this->shared_from_this(), text](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             beast::error_code ignored;
                             self->lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
                             self->drain();
                         });
    }

    void drain() {
        stream_.async_read_some(net::buffer(sink_),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) self->drain();
                                });
    }

    // `handshaken`: the first request after a TLS handshake, whose deadline
    // began with the connection.
    void read(bool handshaken) {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(1024);
        if (!handshaken) lowest().expires_after(LiveServer::kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->request_read(ec);
                         });
    }

    void request_read(beast::error_code ec) {
        // Too large to be one of this server's requests: said so, then closed.
        if (ec == http::error::header_limit)
            return answer_and_close(http::status::request_header_fields_too_large,
                                    "the request's target or header is too large\n");
        if (ec == http::error::body_limit)
            return answer_and_close(http::status::payload_too_large, "the request's body is too large\n");
        if (ec) return;  // closed, timed out or not HTTP: the session ends
        const Request& request = parser_->get();
        const auto host = request.find(http::field::host);
        if (host == request.end() || request.count(http::field::host) > 1) {
            refuse_ = true;  // closes after the answer
            respond(request, http::status::bad_request, "text/plain; charset=utf-8",
                    host == request.end() ? "the request names no Host\n"
                                          : "the request names more than one Host\n");
            return;
        }
        beast::error_code ec_local;
        const tcp::endpoint local = lowest().socket().local_endpoint(ec_local);
        if (ec_local || !server_.host_allowed(std::string(host->value()), local)) {
            refuse_ = true;  // closes after the answer
            respond(request, http::status::misdirected_request, "text/plain; charset=utf-8",
                    "this server does not answer for that Host; see --http-host\n");
            return;
        }
        if (server_.auth && server_.auth->enabled()) {
            const auto given = request.find(http::field::authorization);
            if (given == request.end()) {
                respond(request, http::status::unauthorized, "text/plain; charset=utf-8",
                        "log in: this page asks for a user and password\n");
                return;
            }
            std::string header(given->value().data(), given->value().size());
            const auto now = std::chrono::steady_clock::now();
            // An address that failed too often is refused before anything
            // else, even a header remembered: it guesses no further.
            retry_after_ = server_.logins.wait(peer_, now);
            if (retry_after_.count() > 0) {
                refuse_ = true;
                respond(request, http::status::too_many_requests, "text/plain; charset=utf-8",
                        "too many failed logins from this address; try again later\n");
                return;
            }
            if (!server_.auth->remembered(header, now)) {
                check_login(std::move(header));
                return;
            }
        }
        authorized();
    }

    // The bcrypt off this thread, on the server's checkers; the request
    // waits (no further read on this connection) and is answered once the
    // check is back on this thread. With kPendingChecks waiting already,
    // answered 503 at once.
    void check_login(std::string header) {
        if (server_.pending_checks >= LiveServer::kPendingChecks) {
            retry_after_ = std::chrono::seconds(1);
            refuse_ = true;
            respond(parser_->get(), http::status::service_unavailable, "text/plain; charset=utf-8",
                    "too many logins being checked; try again later\n");
            return;
        }
        ++server_.pending_checks;
        LiveServer::Impl* server = &server_;
        net::post(*server_.checkers, [self = this->shared_from_this(), server,
                                      header = std::move(header)]() mutable {
            lower_this_threads_priority();
            const bool passed = server->auth->allows(header);
            OPENSSL_cleanse(header.data(), header.size());
            // The session goes back whole to the server's thread, and is
            // never released on this one.
            net::post(server->ioc, [self = std::move(self), server, passed] {
                --server->pending_checks;
                if (passed) return self->authorized();
                server->logins.failed(self->peer_, std::chrono::steady_clock::now());
                self->respond(self->parser_->get(), http::status::unauthorized,
                              "text/plain; charset=utf-8", "log in: the user or password is wrong\n");
            });
        });
    }

    // A request whose client may be answered.
    void authorized() {
        const Request& request = parser_->get();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(request, http::status::method_not_allowed, "text/plain; charset=utf-8",
                    "the live page is read-only\n");
            return;
        }
        try {
            const auto target = request.target();
            serve(request, route_live_target(std::string_view(target.data(), target.size()),
                                             server_.site.names()));
        } catch (const std::exception& e) {
            respond(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                    std::string(e.what()) + "\n");
        }
    }

    void serve(const Request& request, const LiveRoute& route) {
        using Kind = LiveRoute::Kind;
        const char* json = "application/json; charset=utf-8";
        const char* text = "text/plain; charset=utf-8";
        const std::vector<LiveState*> cabinets = server_.site.cabinets();
        const LiveState* state = route.cabinet >= 0 && route.cabinet < static_cast<int>(cabinets.size())
                                     ? cabinets[static_cast<std::size_t>(route.cabinet)]
                                     : nullptr;
        switch (route.kind) {
        case Kind::kAsset:
            respond(request, http::status::ok, content_type(route.asset->path),
                    std::string(reinterpret_cast<const char*>(route.asset->data), route.asset->size));
            return;
        case Kind::kOverview:
            respond(request, http::status::ok, json, server_.site.overview_json() + "\n");
            return;
        case Kind::kSiteEvents:
            follow(request, -1);
            return;
        case Kind::kMetrics:
            respond(request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                    server_.site.metrics_text(route.feed_outs));
            return;
        case Kind::kNotFound:
            respond(request, http::status::not_found, text, route.why);
            return;
        case Kind::kBadRequest:
            respond(request, http::status::bad_request, text, route.why);
            return;
        default:
            break;
        }
        if (state == nullptr) {  // a cabinet named a moment ago and gone: cannot be
            respond(request, http::status::not_found, text, "no such cabinet\n");
            return;
        }
        switch (route.kind) {
        case Kind::kView:
            respond(request, http::status::ok, json, state->view_json() + "\n");
            break;
        case Kind::kRecord: {
            int round = 0;
            if (const auto record = state->record_json(&round))
                respond(request, http::status::ok, json, *record, round);
            else
                respond(request, http::status::not_found, text, "no record yet\n");
            break;
        }
        case Kind::kAlarms:
            respond(request, http::status::ok, json, state->alarms_json() + "\n");
            break;
        case Kind::kTrend:
            respond(request, http::status::ok, json, state->trend_json(route.series) + "\n");
            break;
        default:
            follow(request, route.cabinet);
            break;
        }
    }

    void respond(const Request& request, http::status status, const char* type, std::string body,
                 int round = -1) {
        auto response = std::make_shared<Response>(status, request.version());
        response->set(http::field::server, "vova-host");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        if (round >= 0) response->set("X-Vova-Round", std::to_string(round));
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
        if (status == http::status::service_unavailable || status == http::status::too_many_requests)
            response->set(http::field::retry_after,
                          std::to_string(retry_after_.count() > 0 ? retry_after_.count() : 5));
        if (status == http::status::unauthorized)
            response->set(http::field::www_authenticate, "Basic realm=\"vova-host\", charset=\"UTF-8\"");
        // What is worth compressing goes as gzip to the clients that ask
        // (a HEAD tells the length a GET would get).
        if (status == http::status::ok && body.size() >= LiveServer::kGzipFrom) {
            response->set(http::field::vary, "Accept-Encoding");
            const beast::string_view asked = request[http::field::accept_encoding];
            if (accepts_gzip(std::string_view(asked.data(), asked.size()))) {
                body = gzip(body);
                response->set(http::field::content_encoding, "gzip");
            }
        }
        const bool keep = request.keep_alive() && !refuse_;
        const std::size_t length = body.size();
        if (request.method() != http::verb::head) response->body() = std::move(body);
        response->keep_alive(keep);
        response->content_length(length);
        lowest().expires_after(LiveServer::kStalledWrite);
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response, keep](beast::error_code ec,
                                                                            std::size_t) {
                              if (ec) return;
                              if (keep)
                                  self->read(false);
                              else
                                  self->finish();
                          });
    }

    // The page follows the updates: an event stream, its first event the
    // view as it is now.
    // `cabinet` -1: the site's overview.
    void follow(const Request& request, int cabinet) {
        LiveServer::Impl::Address& mine = server_.per_address[peer_];
        const auto now = std::chrono::steady_clock::now();
        if (mine.stalled_until > now) {
            refuse_ = true;
            retry_after_ = std::chrono::ceil<std::chrono::seconds>(mine.stalled_until - now);
            respond(request, http::status::too_many_requests, "text/plain; charset=utf-8",
                    "a page from this address stopped reading its updates; try again later\n");
            return;
        }
        if (server_.stream_count >= server_.max_streams ||
            mine.streams >= server_.max_streams_per_address) {
            refuse_ = true;
            respond(request, http::status::service_unavailable, "text/plain; charset=utf-8",
                    "too many live pages open; try again later\n");
            return;
        }
        // A page that stops reading holds at most this much in the kernel.
        beast::error_code ignored;
        lowest().socket().set_option(net::socket_base::send_buffer_size(64 * 1024), ignored);
        streaming_ = true;
        follows_ = cabinet;
        ++server_.stream_count;
        ++mine.streams;
        server_.site.set_clients(server_.stream_count);
        server_.streams.push_back(std::weak_ptr<Session>(this->shared_from_this()));
        std::string text =
            "HTTP/1.1 200 OK\r\n"
            "Server: vova-host\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n"
            "retry: 2000\n\n";
        text += server_.event_of(cabinet);
        send_event(std::make_shared<const std::string>(std::move(text)));
        watch_for_close();
    }

    // A page that follows sends nothing more; a read waits for it to go
    // (and keeps the session alive between updates).
    // The read has no deadline: a timer set for a write would otherwise be
    // its own too, and close a page that reads well once it ran out
    // (expires_never leaves a write under way its deadline).
    void watch_for_close() {
        lowest().expires_never();
        stream_.async_read_some(
            net::buffer(sink_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) return self->watch_for_close();
                beast::error_code ignored;
                self->lowest().socket().close(ignored);
            });
    }

    // A page that stopped reading: its address waits before it may follow again.
    void stalled() {
        if (streaming_)
            server_.per_address[peer_].stalled_until = std::chrono::steady_clock::now() + LiveServer::kStalledWait;
    }

    void event_written(beast::error_code ec) {
        writing_ = false;
        current_.reset();
        if (ec) {  // gone, or stalled past kStalledStream: the stream is closed
            pending_.reset();
            if (ec == beast::error::timeout) stalled();
            beast::error_code ignored;
            lowest().socket().close(ignored);
            return;
        }
        lowest().expires_never();
        if (pending_) send_event(std::exchange(pending_, nullptr));
    }

    LiveServer::Impl& server_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool refuse_;
    const std::string peer_;  // the client's address as limits count it (client_limits.h)
    std::chrono::seconds retry_after_{0};  // what a 429 or 503 says, when not the default
    bool streaming_ = false;
    int follows_ = -1;  // while streaming: the cabinet, or -1 for the overview
    bool writing_ = false;
    std::shared_ptr<const std::string> current_;
    std::shared_ptr<const std::string> pending_;
    char sink_[256];
};

}  // namespace

void LiveServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        beast::error_code peer_ec;
        const tcp::endpoint peer = ec ? tcp::endpoint() : socket.remote_endpoint(peer_ec);
        if (!ec && !peer_ec) {
            // Over the bound, the server's or the address's own: answered
            // 503 at once, as long as the refusals themselves stay few;
            // beyond that closed at once.
            std::string key = client_key(peer.address());
            const auto found = per_address.find(key);
            const std::size_t own = found == per_address.end() ? 0 : found->second.connections;
            const bool refuse = connections >= max_connections || own >= LiveServer::kConnectionsPerAddress;
            if (!refuse || (connections < max_connections + max_streams &&
                            own < LiveServer::kConnectionsPerAddress + kRefusalsPerAddress)) {
                if (tls)
                    std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                        *this, refuse, std::move(key), std::move(socket), *tls)
                        ->start();
                else
                    std::make_shared<HttpSession<beast::tcp_stream>>(*this, refuse, std::move(key),
                                                                     std::move(socket))
                        ->start();
            }
        }
        accept();
    });
}

bool LiveServer::Impl::host_allowed(const std::string& header, const tcp::endpoint& local) const {
    // The name without its port: "[::1]:8080" -> "::1", "name:8080" -> "name".
    std::string name = header;
    if (!name.empty() && name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        name = name.substr(1, close - 1);
    } else if (std::count(name.begin(), name.end(), ':') == 1) {
        name = name.substr(0, name.find(':'));
    }
    if (!name.empty() && name.back() == '.') name.pop_back();  // the root's dot
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.empty()) return false;
    if (std::find(hosts.begin(), hosts.end(), name) != hosts.end()) return true;
    if (name == "localhost") return local.address().is_loopback();
    beast::error_code ec;
    const net::ip::address asked = net::ip::make_address(name, ec);
    if (ec) return false;
    const auto plain = [](net::ip::address a) {
        if (a.is_v6() && a.to_v6().is_v4_mapped())
            return net::ip::address(net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()));
        return a;
    };
    return plain(asked) == plain(local.address());
}

std::string LiveServer::Impl::event_of(int cabinet) const {
    if (cabinet < 0) return event_text("site", site.overview_json());
    const std::vector<LiveState*> cabinets = site.cabinets();
    if (cabinet >= static_cast<int>(cabinets.size())) return {};
    return event_text("round", cabinets[static_cast<std::size_t>(cabinet)]->view_json());
}

void LiveServer::Impl::broadcast() {
    update_posted = false;
    // Each update built once for all the pages that follow it.
    std::map<int, std::shared_ptr<const std::string>> texts;
    std::vector<std::weak_ptr<Session>> live;
    for (const std::weak_ptr<Session>& weak : streams) {
        const auto session = weak.lock();
        if (!session) continue;
        live.push_back(weak);
        auto& text = texts[session->follows()];
        if (!text) {
            try {
                text = std::make_shared<const std::string>(event_of(session->follows()));
            } catch (const std::exception&) {
                text = std::make_shared<const std::string>();  // a counter source broke its rule; /metrics says which
            }
        }
        if (!text->empty()) session->send_event(text);
    }
    streams = std::move(live);
}

namespace {

// The certificate and key of the web configuration in a TLS context; throws
// tool::InputError naming the file, the key and OpenSSL's reason.
std::unique_ptr<net::ssl::context> tls_context(const WebConfig& web) {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    const auto load = [&web](const char* key, const std::string& path, auto&& use) {
        beast::error_code ec;
        use(ec);
        if (ec) {
            const unsigned long code = ERR_peek_last_error();
            char reason[256] = "";
            if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
            ERR_clear_error();
            throw tool::InputError(web.file + ": " + key + " " + path + ": cannot be used: " +
                                   (reason[0] ? std::string(reason) : ec.message()));
        }
    };
    load("tls_server_config.cert_file", web.cert_file,
         [&](beast::error_code& ec) { context->use_certificate_chain_file(web.cert_file, ec); });
    load("tls_server_config.key_file", web.key_file, [&](beast::error_code& ec) {
        context->use_private_key_file(web.key_file, net::ssl::context::pem, ec);
    });
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        ERR_clear_error();
        throw tool::InputError(web.file + ": tls_server_config.key_file " + web.key_file +
                               ": is not the key of " + web.cert_file);
    }
    return context;
}

}  // namespace

LiveServer::LiveServer(LiveSite& site, const std::string& address, int port,
                       std::vector<std::string> hosts, const WebConfig& web, std::size_t max_streams)
    : impl_(std::make_shared<Impl>(site, max_streams)) {
    if (web.tls()) impl_->tls = tls_context(web);
    if (!web.users.empty()) {
        impl_->auth = std::make_unique<BasicAuth>(web.users);
        impl_->checkers = std::make_unique<net::thread_pool>(kCheckers);
    }
    for (std::string& name : hosts) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        impl_->hosts.push_back(std::move(name));
    }
    const std::string where = address + ":" + std::to_string(port);
    beast::error_code ec;
    tcp::resolver resolver(impl_->ioc);
    const auto found = resolver.resolve(address, std::to_string(port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        throw std::runtime_error(where + ": " + (ec ? ec.message() : "no such address"));
    const tcp::endpoint endpoint = found.begin()->endpoint();
    tcp::acceptor& acceptor = impl_->acceptor;
    if (!acceptor.open(endpoint.protocol(), ec) &&
        !acceptor.set_option(net::socket_base::reuse_address(true), ec) &&
        !acceptor.bind(endpoint, ec) && !acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        const tcp::endpoint bound = acceptor.local_endpoint(ec);
        impl_->every_address = bound.address().is_unspecified();
        const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                         : bound.address().to_string();
        impl_->url = std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(bound.port()) + "/";
    }
    if (ec) throw std::runtime_error(where + ": " + ec.message());

    Impl* impl = impl_.get();
    std::weak_ptr<Impl> weak = impl_;
    site.on_update([weak] {
        const auto server = weak.lock();
        if (server && !server->update_posted.exchange(true))
            net::post(server->ioc, PostedUpdate<Impl>{server.get(), &server->post_room});
    });
    impl->accept();
    impl->thread = std::thread([impl] { impl->ioc.run(); });
}

LiveServer::~LiveServer() {
    impl_->site.on_update(nullptr);
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->checkers) {  // a check under way ends; those not begun are dropped
        impl_->checkers->stop();
        impl_->checkers->join();
    }
}

std::string LiveServer::url() const { return impl_->url; }

bool LiveServer::every_address() const { return impl_->every_address; }

}  // namespace vh
