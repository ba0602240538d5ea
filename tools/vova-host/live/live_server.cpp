#include "live/live_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "live/live_assets.h"
#include "live/live_routes.h"
#include "live/live_state.h"

namespace vh {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

std::string event_text(const std::string& view) { return "event: round\ndata: " + view + "\n\n"; }

class Session;

}  // namespace

struct LiveServer::Impl {
    LiveState& state;
    std::size_t max_streams;
    std::size_t max_connections;
    std::vector<std::string> hosts;  // lower case; the bound address among them
    bool loopback = false;
    bool every_address = false;
    // Touched on the server's thread only. Declared before the I/O context,
    // whose destruction destroys the sessions still waiting in it.
    std::size_t connections = 0;
    std::size_t stream_count = 0;
    std::vector<std::weak_ptr<Session>> streams;
    std::atomic<bool> update_posted{false};
    std::string url;
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    Impl(LiveState& live, std::size_t streams_most)
        : state(live), max_streams(streams_most), max_connections(LiveServer::kMaxConnections) {}

    // Whether a request's Host: names this server (see live_server.h).
    bool host_allowed(const std::string& host, const tcp::endpoint& local) const;

    void accept();
    void broadcast();
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(LiveServer::Impl& server, tcp::socket socket, bool refuse)
        : server_(server), stream_(std::move(socket)), refuse_(refuse) {
        ++server_.connections;
    }

    ~Session() {
        --server_.connections;
        if (streaming_) {
            --server_.stream_count;
            server_.state.set_clients(server_.stream_count);
        }
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        if (refuse_)
            refuse_at_once();
        else
            read();
    }

    // An update for a page that follows them: written at once, or kept as
    // the next one to write (replacing any kept before) while a write is
    // under way.
    void send_event(std::shared_ptr<const std::string> text) {
        if (writing_) {
            pending_ = std::move(text);
            return;
        }
        writing_ = true;
        current_ = std::move(text);
        stream_.expires_after(LiveServer::kStalledWrite);
        net::async_write(stream_, net::buffer(*current_),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->event_written(ec);
                         });
    }

private:
    // Over the bound: 503 without waiting for the request, then the
    // connection closes once the client has sent what it had.
    void refuse_at_once() {
        auto text = std::make_shared<const std::string>(
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Server: vova-host\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Retry-After: 5\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "Content-Length: 34\r\n\r\n"
            "too many clients; try again later\n");
        stream_.expires_after(std::chrono::seconds(2));
        net::async_write(stream_, net::buffer(*text),
                         [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             beast::error_code ignored;
                             self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                             self->drain();
                         });
    }

    void drain() {
        stream_.async_read_some(net::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) self->drain();
                                });
    }

    void read() {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(1024);
        stream_.expires_after(LiveServer::kRequestTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->request_read(ec);
                         });
    }

    void request_read(beast::error_code ec) {
        if (ec) return;  // closed, timed out or not HTTP: the session ends
        const Request& request = parser_->get();
        const auto host = request.find(http::field::host);
        if (host == request.end()) {
            respond(request, http::status::bad_request, "text/plain; charset=utf-8",
                    "the request names no Host\n");
            return;
        }
        beast::error_code ec_local;
        const tcp::endpoint local = stream_.socket().local_endpoint(ec_local);
        if (ec_local || !server_.host_allowed(std::string(host->value()), local)) {
            refuse_ = true;  // closes after the answer
            respond(request, http::status::misdirected_request, "text/plain; charset=utf-8",
                    "this server does not answer for that Host; see --http-host\n");
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(request, http::status::method_not_allowed, "text/plain; charset=utf-8",
                    "the live page is read-only\n");
            return;
        }
        try {
            route(request, route_live_target(std::string(request.target())));
        } catch (const std::exception& e) {
            respond(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                    std::string(e.what()) + "\n");
        }
    }

    void route(const Request& request, const LiveRoute& route) {
        const LiveState& state = server_.state;
        const char* json = "application/json; charset=utf-8";
        switch (route.resource) {
            case LiveResource::kEvents:
                follow(request);
                return;
            case LiveResource::kView:
                respond(request, http::status::ok, json, state.view_json() + "\n");
                return;
            case LiveResource::kRecord: {
                int round = 0;
                if (const auto record = state.record_json(&round))
                    respond(request, http::status::ok, json, *record, round);
                else
                    respond(request, http::status::not_found, "text/plain; charset=utf-8",
                            "no record yet\n");
                return;
            }
            case LiveResource::kAlarms:
                respond(request, http::status::ok, json, state.alarms_json() + "\n");
                return;
            case LiveResource::kTrend:
                respond(request, http::status::ok, json, state.trend_json(route.series) + "\n");
                return;
            case LiveResource::kMetrics:
                respond(request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                        state.metrics_text());
                return;
            case LiveResource::kAsset:
                respond(request, http::status::ok, live_content_type(route.asset->path),
                        std::string(reinterpret_cast<const char*>(route.asset->data),
                                    route.asset->size));
                return;
            case LiveResource::kNotFound:
                break;
        }
        respond(request, http::status::not_found, "text/plain; charset=utf-8", "not found\n");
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
        if (status == http::status::service_unavailable) response->set(http::field::retry_after, "5");
        const bool keep = request.keep_alive() && !refuse_;
        const std::size_t length = body.size();
        if (request.method() != http::verb::head) response->body() = std::move(body);
        response->keep_alive(keep);
        response->content_length(length);
        stream_.expires_after(LiveServer::kStalledWrite);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keep](beast::error_code ec,
                                                                      std::size_t) {
                              if (ec) return;
                              if (keep) {
                                  self->read();
                              } else {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send,
                                                                  ignored);
                              }
                          });
    }

    // The page follows the updates: an event stream, its first event the
    // view as it is now.
    void follow(const Request& request) {
        if (server_.stream_count >= server_.max_streams) {
            refuse_ = true;
            respond(request, http::status::service_unavailable, "text/plain; charset=utf-8",
                    "too many live pages open; try again later\n");
            return;
        }
        // A page that stops reading holds at most this much in the kernel.
        beast::error_code ignored;
        stream_.socket().set_option(net::socket_base::send_buffer_size(64 * 1024), ignored);
        streaming_ = true;
        ++server_.stream_count;
        server_.state.set_clients(server_.stream_count);
        server_.streams.push_back(weak_from_this());
        std::string text =
            "HTTP/1.1 200 OK\r\n"
            "Server: vova-host\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n"
            "retry: 2000\n\n";
        text += event_text(server_.state.view_json());
        send_event(std::make_shared<const std::string>(std::move(text)));
        watch_for_close();
    }

    // A page that follows sends nothing more; a read waits for it to go
    // (and keeps the session alive between updates).
    void watch_for_close() {
        stream_.socket().async_read_some(
            net::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) return self->watch_for_close();
                beast::error_code ignored;
                self->stream_.socket().close(ignored);
            });
    }

    void event_written(beast::error_code ec) {
        writing_ = false;
        current_.reset();
        if (ec) {  // gone, or stalled past kStalledWrite: the stream is closed
            pending_.reset();
            beast::error_code ignored;
            stream_.socket().close(ignored);
            return;
        }
        stream_.expires_never();
        if (pending_) send_event(std::exchange(pending_, nullptr));
    }

    LiveServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool refuse_;
    bool streaming_ = false;
    bool writing_ = false;
    std::shared_ptr<const std::string> current_;
    std::shared_ptr<const std::string> pending_;
    char sink_[256];
};

}  // namespace

void LiveServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // Over the bound: answered 503 at once, as long as the refusals
            // themselves stay few; beyond that closed at once.
            const bool refuse = connections >= max_connections;
            if (!refuse || connections < max_connections + max_streams)
                std::make_shared<Session>(*this, std::move(socket), refuse)->start();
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

void LiveServer::Impl::broadcast() {
    update_posted = false;
    std::shared_ptr<const std::string> text;
    try {
        text = std::make_shared<const std::string>(event_text(state.view_json()));
    } catch (const std::exception&) {
        return;  // a counter source broke its rule; /metrics says which
    }
    std::vector<std::weak_ptr<Session>> live;
    for (const std::weak_ptr<Session>& weak : streams)
        if (const auto session = weak.lock()) {
            session->send_event(text);
            live.push_back(weak);
        }
    streams = std::move(live);
}

LiveServer::LiveServer(LiveState& state, const std::string& address, int port,
                       std::vector<std::string> hosts, std::size_t max_streams)
    : impl_(std::make_shared<Impl>(state, max_streams)) {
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
        impl_->url = "http://" + host + ":" + std::to_string(bound.port()) + "/";
    }
    if (ec) throw std::runtime_error(where + ": " + ec.message());

    Impl* impl = impl_.get();
    std::weak_ptr<Impl> weak = impl_;
    state.on_update([weak] {
        const auto server = weak.lock();
        if (server && !server->update_posted.exchange(true))
            net::post(server->ioc, [raw = server.get()] { raw->broadcast(); });
    });
    impl->accept();
    impl->thread = std::thread([impl] { impl->ioc.run(); });
}

LiveServer::~LiveServer() {
    impl_->state.on_update(nullptr);
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LiveServer::url() const { return impl_->url; }

bool LiveServer::every_address() const { return impl_->every_address; }

}  // namespace vh
