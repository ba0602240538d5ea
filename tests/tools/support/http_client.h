#pragma once
// Just enough HTTP/1.1 for the tests to talk to vova-host's web server as a
// browser or a script would: one request per connection, a deadline on
// every wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tooltest {

// A TCP connection to 127.0.0.1:port; `receive_buffer` > 0 sets SO_RCVBUF
// before connecting; `from`, another loopback address (127.0.0.2, ...), is
// the one it comes from, as if from another client.
class Connection {
public:
    explicit Connection(int port, int receive_buffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (from != nullptr) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                close();
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(const std::string& text) {
        std::size_t sent = 0;
        while (open() && sent < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return sent == text.size();
    }

    // Appends what arrives to `into` until `done(into)` holds, the peer
    // closes or the deadline passes; true when `done` held.
    template <typename Done>
    bool receive(std::string& into, Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(into)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[16384];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return done(into);
            into.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct HttpResponse {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Splits a whole response (status line, headers, body of Content-Length or
// up to the close); nothing when the header is incomplete.
inline std::optional<HttpResponse> parse_response(const std::string& text) {
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || text.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
    HttpResponse response;
    response.status = std::stoi(text.substr(9, 3));
    std::size_t line = text.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = text.find("\r\n", line);
        const std::string header = text.substr(line, next - line);
        const std::size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t value = colon + 1;
        while (value < header.size() && header[value] == ' ') ++value;
        response.headers[name] = header.substr(value);
        line = next + 2;
    }
    response.body = text.substr(end + 4);
    return response;
}

// One request on a connection of its own; status 0 when no whole answer came.
inline HttpResponse http_request(int port, const std::string& method, const std::string& target,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Connection connection(port);
    if (!connection.send(method + " " + target +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return {};
    std::string text;
    const auto whole = [&method](const std::string& so_far) {
        const auto response = parse_response(so_far);
        if (!response) return false;
        const auto length = response->headers.find("content-length");
        return length != response->headers.end() &&
               (method == "HEAD" || response->body.size() >= std::stoul(length->second));
    };
    if (!connection.receive(text, whole, limit)) return {};
    return *parse_response(text);
}

inline HttpResponse http_get(int port, const std::string& target) {
    return http_request(port, "GET", target);
}

}  // namespace tooltest
