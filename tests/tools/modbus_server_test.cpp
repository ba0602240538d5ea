// vova-host's Modbus TCP server (--modbus-server) as other masters meet it,
// on loopback against simulated cabinets: `vova-host read` through it gives
// what it gives on the line; a master nobody here wrote (Debian's mbpoll)
// reads each cabinet of a site at its unit id and meets the gateway's
// exceptions; frames that are not right are refused and the server goes on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "endpoint.h"
#include "modbus_server.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

constexpr auto kRunLimit = 120s;

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Registers that stay as they are from round to round, each cabinet's own.
sim::Scenario steady(uint16_t fill) {
    sim::Scenario scenario;
    scenario.fill = fill;
    scenario.changes = false;
    const uint16_t edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xABCD};
    for (int i = 0; i < 7; ++i) scenario.registers.push_back({650 + i, edges[i]});
    return scenario;
}

// The port vova-host says its Modbus server listens on, once it has said so.
std::string server_port(const Child& host) {
    std::string port;
    tooltest::eventually(
        [&] {
            const auto lines = tooltest::lines_with(host.out(), "vova-host: Modbus server on ");
            if (lines.empty()) return false;
            const std::string& line = lines.front();
            const auto colon = line.find(':', line.find(" on ") + 4);
            port = line.substr(colon + 1, line.find(',', colon) - colon - 1);
            return true;
        },
        kRunLimit);
    return port;
}

struct Read {
    int code = -1;
    std::string out, err;
};

Read vova_host_read(const TempDir& dir, const std::string& endpoint, int unit, int start, int count) {
    Child read(VOVA_HOST_PROGRAM,
               {"read", "--tcp", endpoint, "--unit", std::to_string(unit), "--timeout", "2000",
                std::to_string(start), std::to_string(count)},
               dir / "read.out", dir / "read.err");
    const auto exit = read.wait_for(kRunLimit);
    return {exit ? exit->code : -1, read.out(), read.err()};
}

// mbpoll, once, protocol addresses, registers in hex: the registers it
// printed by address, and its standard error.
struct Polled {
    int code = -1;
    std::map<int, uint16_t> registers;
    std::string err;
};

Polled mbpoll(const TempDir& dir, const std::string& port, int unit, int start, int count,
              const std::vector<std::string>& writes = {}) {
    std::vector<std::string> args = {"-m", "tcp", "-p", port, "-a", std::to_string(unit), "-0",
                                     "-1", "-o", "2", "-t", "4:hex", "-r", std::to_string(start)};
    if (writes.empty()) args.insert(args.end(), {"-c", std::to_string(count)});  // a write's count is its values'
    args.push_back("127.0.0.1");
    args.insert(args.end(), writes.begin(), writes.end());
    Child poll(MBPOLL_PROGRAM, args, dir / "mbpoll.out", dir / "mbpoll.err", true);
    const auto exit = poll.wait_for(30s);
    Polled polled{exit ? exit->code : -1, {}, poll.err()};
    for (const std::string& line : tooltest::lines_of(poll.out())) {
        int address = 0;
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "[%d]: 0x%x", &address, &value) == 2)
            polled.registers[address] = static_cast<uint16_t>(value);
    }
    return polled;
}

// A master's connection to the server on loopback, sending raw frames.
class Connection {
public:
    explicit Connection(const std::string& port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // What the server sends back to `frame` within `limit`; `closed` says
    // whether it closed the connection.
    std::string exchange(const std::string& frame, std::size_t expect, bool& closed,
                         std::chrono::milliseconds limit = 5s) {
        closed = false;
        send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < expect) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[512];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out.push_back(static_cast<char>(b));
    return out;
}

std::string read_frame(int unit, int function, int start, int count) {
    return bytes({0, 7, 0, 0, 0, 6, unit, function, start >> 8, start & 0xFF, count >> 8, count & 0xFF});
}

std::string exception_reply(int unit, int function, int code) {
    return bytes({0, 7, 0, 0, 0, 3, unit, function | 0x80, code});
}

// The server answers unit 1's register 650 with registers: its cabinet's
// first round has ended.
bool serving(const std::string& port) {
    Connection master(port);
    bool closed = false;
    const std::string reply = master.exchange(read_frame(1, 3, 650, 1), 11, closed);
    return reply.size() == 11 && reply[7] == 3;
}

// The one cabinet's registers read with `vova-host read` through the
// server are, byte for byte, what `vova-host read` prints reading the same
// registers on the line: a block, the largest read of a round, and a read
// across two of the round's reads.
TEST(ModbusServer, ReadThroughTheServerIsReadOnTheLine) {
    TempDir dir;
    sim::SimulatedCabinet cabinet(steady(0x0101));
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    const std::string line = "127.0.0.1:" + tooltest::port_of(server->endpoint());
    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", line, "--interval", "0.3", "--modbus-server", "127.0.0.1:0"},
               dir / "out", dir / "err");
    const std::string port = server_port(host);
    ASSERT_NE(port, "") << host.out() << host.err();
    const std::string through = "127.0.0.1:" + port;
    ASSERT_TRUE(tooltest::eventually([&] { return serving(port); }, kRunLimit)) << host.err();

    const struct {
        int start, count;
    } reads[] = {{100, 44}, {4741, 63}, {820, 125}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.count) + " at " + std::to_string(r.start));
        const Read served = vova_host_read(dir, through, 1, r.start, r.count);
        const Read direct = vova_host_read(dir, line, 1, r.start, r.count);
        ASSERT_EQ(direct.code, 0) << direct.err;
        EXPECT_EQ(served.code, 0) << served.err;
        EXPECT_EQ(served.out, direct.out);
        EXPECT_EQ(served.out.size(), 34u + 34u * static_cast<unsigned>(r.count));
    }
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();
    EXPECT_NE(host.out().find("vova-host: Modbus server: "), std::string::npos) << host.out();
}

// mbpoll reads each cabinet of a site of three at its server unit id (two
// on one RS-485 line at their own units, the third behind a gateway at unit
// 1 too, served at 3) and gets the registers its simulator holds; an
// unknown unit gets 0x0A, a write 1, a read across a gap 2, and the
// cabinet whose gateway stopped answering 0x0B while the others still
// answer.
TEST(ModbusServer, AThirdPartyMasterReadsEachCabinetOfASite) {
    TempDir dir;
    sim::SimulatedCabinet rtu1(steady(0x1111)), rtu2(steady(0x2222)), gw(steady(0x3333));
    const auto bus = sim::serve_pty(rtu1, 1);
    bus->add_unit(1, rtu1);
    bus->add_unit(2, rtu2);
    const auto gateway = sim::serve_tcp(gw, "127.0.0.1", 0);
    bus->start();
    gateway->start();
    write_file(dir / "site.yaml",
               "lines:\n"
               "  bus: {serial: " + bus->endpoint() + ", baud: 115200, timeout: 300}\n"
               "  gw: {tcp: \"127.0.0.1:" + tooltest::port_of(gateway->endpoint()) +
                   "\", timeout: 300, retries: 0}\n"
               "cabinets:\n"
               "  - {name: rtu-1, line: bus, unit: 1, interval: 0.3}\n"
               "  - {name: rtu-2, line: bus, unit: 2, interval: 0.3}\n"
               "  - {name: gw-1, line: gw, unit: 1, interval: 0.3, server-unit: 3}\n"
               "modbus-server: 127.0.0.1:0\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml"}, dir / "out", dir / "err");
    const std::string port = server_port(host);
    ASSERT_NE(port, "") << host.out() << host.err();
    EXPECT_EQ(tooltest::lines_with(host.out(), "Modbus server on 127.0.0.1:" + port + ", units 1, 2, 3")
                  .size(),
              1u)
        << host.err();
    const std::map<int, const sim::SimulatedCabinet*> units = {{1, &rtu1}, {2, &rtu2}, {3, &gw}};
    for (const auto& [unit, cabinet] : units)
        ASSERT_TRUE(tooltest::eventually([&] { return mbpoll(dir, port, unit, 100, 1).code == 0; },
                                         kRunLimit))
            << unit << ": " << host.err();

    for (const auto& [unit, cabinet] : units) {
        for (const auto& [start, count] : {std::pair{100, 44}, {650, 12}, {4813, 12}}) {
            SCOPED_TRACE("unit " + std::to_string(unit) + ": " + std::to_string(count) + " at " +
                         std::to_string(start));
            const Polled polled = mbpoll(dir, port, unit, start, count);
            EXPECT_EQ(polled.code, 0) << polled.err;
            std::map<int, uint16_t> expected;
            const sim::RegisterBank bank = cabinet->registers();
            for (int a = start; a < start + count; ++a) expected[a] = bank.get(a);
            EXPECT_EQ(polled.registers, expected);
        }
    }

    const struct {
        const char* why;
        int unit, start, count;
        std::vector<std::string> writes;
        const char* says;  // libmodbus's words for the exception, as mbpoll tells it
    } refused[] = {
        {"a unit no cabinet has", 9, 100, 1, {}, "Gateway path unavailable"},
        {"a write", 1, 650, 1, {"5"}, "Illegal function"},
        {"a read across the gap after 143", 2, 140, 5, {}, "Illegal data address"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        const Polled polled = mbpoll(dir, port, r.unit, r.start, r.count, r.writes);
        EXPECT_EQ(polled.code, 1);
        EXPECT_NE(polled.err.find(r.says), std::string::npos) << polled.err;
    }
    EXPECT_EQ(rtu1.registers().get(650), 0);  // the write reached nothing

    gateway->set_silent(true);
    EXPECT_TRUE(tooltest::eventually(
        [&] {
            return mbpoll(dir, port, 3, 100, 1).err.find("Target device failed to respond") !=
                   std::string::npos;
        },
        kRunLimit))
        << host.err();
    EXPECT_EQ(mbpoll(dir, port, 1, 100, 1).code, 0);
    EXPECT_EQ(mbpoll(dir, port, 2, 100, 1).code, 0);
    host.send(SIGINT);
    ASSERT_TRUE(host.wait_for(kRunLimit));
}

// Each frame of the table gets the reply its row builds from the rules, or
// has its connection closed; after each the server answers a new master.
TEST(ModbusServer, BadFramesAreRefusedAndTheServerGoesOn) {
    TempDir dir;
    sim::SimulatedCabinet cabinet(steady(0x0101));
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", "127.0.0.1:" + tooltest::port_of(server->endpoint()), "--interval", "0.3",
                "--modbus-server", "0"},
               dir / "out", dir / "err");
    const std::string port = server_port(host);
    ASSERT_NE(port, "") << host.out() << host.err();
    ASSERT_TRUE(tooltest::eventually([&] { return serving(port); }, kRunLimit)) << host.err();
    const std::string good = read_frame(1, 3, 650, 1);
    const std::string good_reply = bytes({0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 0});  // register 650: 0

    const struct {
        const char* why;
        std::string frame;
        std::string reply;  // empty: closed
    } cases[] = {
        {"input registers", read_frame(1, 4, 650, 1), exception_reply(1, 4, 1)},
        {"write one register", read_frame(1, 6, 650, 1), exception_reply(1, 6, 1)},
        {"write registers", bytes({0, 7, 0, 0, 0, 9, 1, 16, 2, 0x8A, 0, 1, 2, 0, 5}),
         exception_reply(1, 16, 1)},
        {"count 0", read_frame(1, 3, 650, 0), exception_reply(1, 3, 3)},
        {"count 126", read_frame(1, 3, 700, 126), exception_reply(1, 3, 3)},
        {"a read PDU a byte short", bytes({0, 7, 0, 0, 0, 5, 1, 3, 2, 0x8A, 0}),
         exception_reply(1, 3, 3)},
        {"past 65535", read_frame(1, 3, 65535, 2), exception_reply(1, 3, 2)},
        {"a register the cabinet does not serve", read_frame(1, 3, 0, 1), exception_reply(1, 3, 2)},
        {"a unit no cabinet has", read_frame(2, 3, 650, 1), exception_reply(2, 3, 0x0A)},
        {"protocol id 1", bytes({0, 7, 0, 1, 0, 6, 1, 3, 2, 0x8A, 0, 1}), ""},
        {"length 1", bytes({0, 7, 0, 0, 0, 1, 1}), ""},
        {"length 1000", bytes({0, 7, 0, 0, 0x03, 0xE8, 1, 3}), ""},
        {"HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Connection master(port);
        ASSERT_TRUE(master.connected());
        bool closed = false;
        const std::string reply = master.exchange(c.frame, c.reply.empty() ? 1 : c.reply.size(), closed);
        if (c.reply.empty()) {
            EXPECT_TRUE(closed);
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(master.exchange(good, good_reply.size(), closed), good_reply);  // it goes on
        }
        Connection next(port);
        EXPECT_EQ(next.exchange(good, good_reply.size(), closed), good_reply);
    }
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();
}

}  // namespace
