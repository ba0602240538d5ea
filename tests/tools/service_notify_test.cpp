// vova-host under a service manager of Type=notify: READY=1 once the first
// round is set up, a watchdog ping as the rounds go, STOPPING=1 at the end,
// on a real notification socket (a unix datagram socket, as systemd's). The
// pings come only while every polling thread comes round its loop.

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "endpoint.h"
#include "service_notify.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

// The service manager's end: a datagram socket at a path, named to the
// notifying process in NOTIFY_SOCKET (and WATCHDOG_USEC) while it lives.
class NotifySocket {
public:
    NotifySocket(const std::string& path, const std::string& watchdog_usec) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
        setenv("WATCHDOG_USEC", watchdog_usec.c_str(), 1);
        unsetenv("WATCHDOG_PID");
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

    // The messages that came within `wait` of each other.
    std::vector<std::string> receive(std::chrono::milliseconds wait) {
        std::vector<std::string> messages;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return messages;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) return messages;
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

bool has_line(const std::string& message, const std::string& line) {
    for (const std::string& l : tooltest::lines_of(message))
        if (l == line) return true;
    return false;
}

// A simulated cabinet served over TCP; its port as it prints it.
struct ServedCabinet {
    Child simulator;
    std::string port;
    ServedCabinet(const TempDir& dir, const std::string& name)
        : simulator(VOVA_SIM_PROGRAM, {"--tcp", "127.0.0.1:0"}, dir / (name + "-out"),
                    dir / (name + "-err")) {
        port = tooltest::listening_port(simulator, 30s);
    }
};

// A run against a simulated cabinet over TCP, and a site of two lines (a
// polling thread each), tells the socket it is ready before its first
// ping, pings as its rounds go, and says it is stopping last.
TEST(ServiceNotify, ReadyThenPingsThenStopping) {
    if (!tool::ServiceNotifier::available()) GTEST_SKIP() << "built without libsystemd";
    TempDir dir;
    ServedCabinet a(dir, "a");
    ServedCabinet b(dir, "b");
    ASSERT_FALSE(a.port.empty() || b.port.empty()) << a.simulator.err() << b.simulator.err();
    std::ofstream(dir / "site.yaml") << "lines:\n"
                                     << "  a: {tcp: \"127.0.0.1:" << a.port << "\"}\n"
                                     << "  b: {tcp: \"127.0.0.1:" << b.port << "\"}\n"
                                     << "cabinets:\n"
                                     << "  - {name: ca, line: a, unit: 1, interval: 0.2}\n"
                                     << "  - {name: cb, line: b, unit: 1, interval: 0.3}\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"one cabinet", {"--tcp", "127.0.0.1:" + a.port, "--interval", "0.2"}},
        {"a site of two lines", {"--site", dir / "site.yaml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySocket manager(dir / "notify", "10000000");
        ASSERT_TRUE(manager.bound());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rounds", "4", "--quiet"});
        Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
        std::vector<std::string> messages;
        ASSERT_TRUE(tooltest::eventually(
            [&] {
                for (const std::string& m : manager.receive(50ms)) messages.push_back(m);
                return host.wait_for(0ms).has_value();
            },
            120s));
        for (const std::string& m : manager.receive(200ms)) messages.push_back(m);
        ASSERT_EQ(host.wait_for(0ms)->code, 0) << host.err();

        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(has_line(messages.front(), "READY=1")) << messages.front();
        EXPECT_TRUE(has_line(messages.back(), "STOPPING=1")) << messages.back();
        unsigned pings = 0;
        for (const std::string& m : messages) pings += has_line(m, "WATCHDOG=1") ? 1 : 0;
        // Every thread's four rounds: at least four times every one came round.
        EXPECT_GE(pings, 4u);
        for (std::size_t i = 1; i + 1 < messages.size(); ++i)
            EXPECT_FALSE(has_line(messages[i], "READY=1") || has_line(messages[i], "STOPPING=1"))
                << "message " << i << ": " << messages[i];
    }
}

// Two polling threads: one that keeps coming round its loop does not ping
// alone while the other hangs; the ping goes when the other comes round
// too, or when it has ended.
TEST(ServiceNotify, PingOnlyWhenEveryThreadCameRound) {
    if (!tool::ServiceNotifier::available()) GTEST_SKIP() << "built without libsystemd";
    TempDir dir;
    NotifySocket manager(dir / "notify", "4000000");
    ASSERT_TRUE(manager.bound());
    tool::ServiceNotifier notifier;
    EXPECT_EQ(notifier.watchdog_interval(), 4s);
    EXPECT_EQ(notifier.longest_wait(1h), 1s);
    notifier.set_threads(2);

    for (int i = 0; i < 5; ++i) notifier.came_round(0);
    EXPECT_TRUE(manager.receive(200ms).empty()) << "thread 1 hangs: no ping";
    notifier.came_round(1);
    EXPECT_EQ(manager.receive(200ms), std::vector<std::string>{"WATCHDOG=1"});
    notifier.came_round(1);
    EXPECT_TRUE(manager.receive(200ms).empty()) << "thread 0 has not come round since";
    notifier.thread_ended(0);
    EXPECT_EQ(manager.receive(200ms), std::vector<std::string>{"WATCHDOG=1"});
    notifier.came_round(1);
    EXPECT_EQ(manager.receive(200ms), std::vector<std::string>{"WATCHDOG=1"})
        << "an ended thread holds nothing back";
}

}  // namespace
