#pragma once
// A real MQTT broker for a test (the build machine's mosquitto, on a free
// loopback port, with its own configuration in the test's directory), and
// a subscriber in the test process that keeps every message it receives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace tooltest {

// A loopback port that nothing listened on a moment ago.
inline int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// mosquitto with `settings` (lines of its configuration) added to a
// listener on `port`; started at once, stopped (SIGTERM) at the end.
class Broker {
public:
    Broker(const TempDir& dir, const std::string& name, int port, const std::string& settings)
        : dir_(dir), name_(name), port_(port) {
        const passwd* user = ::getpwuid(::getuid());
        std::ofstream(dir / (name + ".conf"))
            << "user " << (user ? user->pw_name : "root") << "\n"
            << "listener " << port << " 127.0.0.1\n"
            << settings;
        start();
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    bool ready() const { return ready_; }
    std::string log() const { return read_text(dir_ / (name_ + ".log")); }

    void start() {
        process_ = std::make_unique<Child>(MOSQUITTO_BROKER,
                                           std::vector<std::string>{"-c", dir_ / (name_ + ".conf")},
                                           dir_ / (name_ + ".out"), dir_ / (name_ + ".log"), true);
        ready_ = eventually([this] { return accepts_connections(port_); },
                            std::chrono::seconds(20));
    }
    // Stops it answering, every connection held open, as a broker that
    // hangs; resume() lets it go on where it was.
    void pause() {
        if (process_) process_->send(SIGSTOP);
    }
    void resume() {
        if (process_) process_->send(SIGCONT);
    }
    void stop() {
        if (!process_) return;
        process_->send(SIGTERM);
        process_->send(SIGCONT);  // a paused one too
        process_->wait_for(std::chrono::seconds(20));
        process_.reset();
    }

private:
    const TempDir& dir_;
    std::string name_;
    int port_;
    bool ready_ = false;
    std::unique_ptr<Child> process_;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

// A QoS 1 subscription to `filter`; with `client_id`, a persistent session
// that the broker keeps while the subscriber is away. Reconnects by itself.
class Subscriber {
public:
    Subscriber(int port, const std::string& filter, const std::string& client_id = "")
        : filter_(filter) {
        mosquitto_lib_init();
        client_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), client_id.empty(),
                                this);
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* message) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard<std::mutex> lock(s->mutex_);
                s->messages_.push_back(
                    {message->topic,
                     std::string(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen)),
                     message->retain});
                s->changed_.notify_all();
            });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // True once the broker confirmed the subscription.
    bool subscribed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return subscribed_; });
    }

    std::vector<Received> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    // Waits until `condition(messages)` holds; true when it did in time.
    template <typename Condition>
    bool wait_until(Condition condition, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(messages_); });
    }

private:
    std::string filter_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

}  // namespace tooltest
