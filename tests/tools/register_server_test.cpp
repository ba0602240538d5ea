// The Modbus TCP server's connections, in process on loopback: the bounds
// overall and per client address, the idle timeout, a header that is not
// Modbus TCP closing its connection only, and a master that never reads
// holding nothing from the others.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/register_server.h"
#include "server/register_table.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A master's connection to the server from a loopback address of its own.
class Master {
public:
    Master(int port, const std::string& from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~Master() { close(fd_); }
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    bool connected() const { return connected_; }
    void send_all(const std::string& bytes) {
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // `n` bytes, or fewer when the server closed or `limit` passed.
    std::string receive(std::size_t n, std::chrono::milliseconds limit = 3s) {
        std::string got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t r = recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }
    // As much of `bytes` as the kernel takes without waiting.
    std::size_t send_some(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    // The server closed the connection within `limit` (whatever it sent
    // before is read and let go).
    bool closed_within(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
            char buffer[65536];
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Read 2 registers at 100 from unit 1, transaction 1.
const std::string kRequest("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x64\x00\x02", 12);
// Its answer, built by hand from the registers the table holds: 100 and 101.
const std::string kReply("\x00\x01\x00\x00\x00\x07\x01\x03\x04\x00\x64\x00\x65", 13);

// A server answering unit 1 from a round that read 100 to 109 (each register
// holding its address), with a short idle timeout.
struct Served {
    explicit Served(std::chrono::milliseconds idle = 60s) {
        table.add(1);
        vh::RegisterRead read{100, {}};
        for (int a = 100; a < 110; ++a) read.words.push_back(static_cast<uint16_t>(a));
        auto snapshot = std::make_shared<vh::RegisterSnapshot>(vh::RegisterSnapshot::of_reads({read}));
        snapshot->fresh_until = Clock::now() + 1h;
        table.publish(1, snapshot);
        server = std::make_unique<vh::RegisterServer>(table, vh::ServerEndpoint{"127.0.0.1", 0}, idle);
        port = std::stoi(server->endpoint().substr(server->endpoint().rfind(':') + 1));
    }
    vh::RegisterTable table;
    std::unique_ptr<vh::RegisterServer> server;
    int port = 0;
};

bool answers(Master& m) {
    m.send_all(kRequest);
    return m.receive(kReply.size()) == kReply;
}

// One address holds at most its share of the connections, the next from it
// is closed at once while another address is served; all addresses
// together hold at most the overall bound.
TEST(RegisterServer, ConnectionsAreBoundedOverallAndPerAddress) {
    Served s;
    std::vector<std::unique_ptr<Master>> held;
    for (std::size_t i = 0; i < vh::RegisterServer::kConnectionsPerAddress; ++i)
        held.push_back(std::make_unique<Master>(s.port, "127.0.0.1"));
    for (auto& m : held) ASSERT_TRUE(answers(*m));
    Master over(s.port, "127.0.0.1");
    EXPECT_TRUE(over.closed_within(2s));
    Master other(s.port, "127.0.0.2");
    EXPECT_TRUE(answers(other));

    // Filled up from more addresses to the overall bound (`other` is one).
    for (int a = 3; held.size() + 1 < vh::RegisterServer::kMaxConnections; ++a)
        for (std::size_t i = 0; i < vh::RegisterServer::kConnectionsPerAddress &&
                                held.size() + 1 < vh::RegisterServer::kMaxConnections;
             ++i)
            held.push_back(std::make_unique<Master>(s.port, "127.0.0." + std::to_string(a)));
    for (auto& m : held) ASSERT_TRUE(answers(*m));
    Master beyond(s.port, "127.0.0.200");
    EXPECT_TRUE(beyond.closed_within(2s));
    EXPECT_TRUE(answers(other));
    EXPECT_EQ(s.server->figures().connections_refused, 2u);
}

// A connection that sends nothing, or half a request, is closed after the
// idle time; one that keeps asking is kept past it.
TEST(RegisterServer, IdleConnectionsAreClosed) {
    Served s(300ms);
    Master silent(s.port);
    Master half(s.port);
    half.send_all(kRequest.substr(0, 9));
    Master busy(s.port);
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(answers(busy)) << i;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(silent.closed_within(100ms));
    EXPECT_TRUE(half.closed_within(100ms));
    EXPECT_GE(Clock::now() - start, 600ms);
    EXPECT_TRUE(answers(busy));
}

// A header that is not Modbus TCP closes its own connection; the server
// answers the next one.
TEST(RegisterServer, AFrameNotModbusTcpClosesItsConnectionOnly) {
    Served s;
    Master kept(s.port);
    ASSERT_TRUE(answers(kept));
    for (const std::string& bad :
         {std::string("GET / HTTP/1.1\r\n\r\n"), std::string("\x00\x01\x00\x00\x00\x00\x01", 7)}) {
        Master m(s.port);
        m.send_all(bad);
        EXPECT_TRUE(m.closed_within(2s)) << bad;
        EXPECT_TRUE(answers(kept));
        Master next(s.port);
        EXPECT_TRUE(answers(next));
    }
    EXPECT_EQ(s.server->figures().closed_bad, 2u);
}

// A master that sends requests and never reads the replies has them
// wait for it (its requests left unread) while another master is answered
// at once, and is closed after the idle time.
TEST(RegisterServer, AMasterThatNeverReadsHoldsNothing) {
    Served s(2s);
    Master greedy(s.port);
    std::string many;
    for (int i = 0; i < 100000; ++i) many += kRequest;
    // 1.2 MB of requests, as many as the kernel takes; more replies than
    // its buffers hold, never read.
    EXPECT_GT(greedy.send_some(many), 100000u);
    Master other(s.port, "127.0.0.2");
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(answers(other)) << i;
    EXPECT_LT(Clock::now() - start, 1500ms);  // not held until the greedy one is closed
    EXPECT_TRUE(greedy.closed_within(5s));
}

}  // namespace

namespace {

// A round's registers as a cabinet's rounds publish them: one read of 100
// to 103, each holding `value`.
void serve_round(vh::ServedCabinet& served, uint16_t value) {
    vh::RoundEnd end;
    end.completed = true;
    end.reads = {vh::RegisterRead{100, {value, value, value, value}}};
    std::vector<vh::WriteFailure> failures;
    served.round_ended(end, failures);
}

// The cabinet's snapshots are filled again from round to round, but never
// one a request still answers from: it keeps its round's registers.
TEST(ServedCabinet, ASnapshotStillHeldIsNeverFilledAgain) {
    vh::RegisterTable table;
    table.add(1);
    vh::ServedCabinet served(table, 1, 1.0);
    serve_round(served, 1);
    const auto held = table.lookup(1).registers;  // as a request holds it
    ASSERT_NE(held, nullptr);
    for (uint16_t round = 2; round <= 4; ++round) {
        serve_round(served, round);
        const auto newest = table.lookup(1).registers;
        ASSERT_NE(newest, nullptr);
        EXPECT_NE(newest, held);
        EXPECT_EQ(newest->find(100, 4)[3], round);
        EXPECT_EQ(held->find(100, 4)[3], 1) << "the held snapshot was changed";
    }
}

}  // namespace
