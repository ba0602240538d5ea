// vova-host read: holding registers straight from the line, as decimal, hex
// and signed, equal to the registers the simulated cabinet holds.

#include <gtest/gtest.h>

#include <cstdio>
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

// One register as a person reads it off the manual's table, built here
// from the word alone.
std::string expected_line(int reg, uint16_t word) {
    const int as_signed = word >= 0x8000 ? static_cast<int>(word) - 0x10000 : word;
    char text[64];
    std::snprintf(text, sizeof text, "%8d %8u  0x%04X %7d", reg, unsigned{word}, unsigned{word},
                  as_signed);
    return text;
}

sim::Scenario edge_values() {
    sim::Scenario scenario;
    const uint16_t words[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xABCD};
    for (int i = 0; i < 7; ++i) scenario.registers.push_back({650 + i, words[i]});
    return scenario;
}

struct ReadCase {
    const char* why;
    bool over_tcp;
    int start;
    int count;
};

// Every register printed equals the simulator's own, read from its register
// bank; the edge values show the hex and signed columns; a read at 100
// begins a round, whose registers are the ones served.
TEST(RawRead, EqualsTheSimulatorsRegisters) {
    const ReadCase cases[] = {
        {"edge values over TCP", true, 650, 12},
        {"the first read of a round over TCP", true, 100, 44},
        {"one register over RTU", false, 653, 1},
        {"the largest read of a round over RTU", false, 4741, 63},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        sim::SimulatedCabinet cabinet(edge_values());
        const auto server =
            c.over_tcp ? sim::serve_tcp(cabinet, "127.0.0.1", 0) : sim::serve_pty(cabinet, 3);
        server->start();
        std::vector<std::string> args = {"read"};
        if (c.over_tcp) {
            args.insert(args.end(),
                        {"--tcp", "127.0.0.1:" + tooltest::port_of(server->endpoint())});
        } else {
            args.insert(args.end(), {"--serial", server->endpoint(), "--unit", "3"});
        }
        args.push_back(std::to_string(c.start));
        args.push_back(std::to_string(c.count));
        Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
        const auto exit = host.wait_for(60s);
        ASSERT_TRUE(exit) << "still running";
        ASSERT_EQ(exit->code, 0) << host.err();
        EXPECT_EQ(host.err(), "");

        const sim::RegisterBank bank = cabinet.registers();
        std::vector<std::string> expected = {"register  decimal     hex  signed"};
        for (int reg = c.start; reg < c.start + c.count; ++reg)
            expected.push_back(expected_line(reg, bank.get(reg)));
        EXPECT_EQ(tooltest::lines_of(host.out()), expected);
        EXPECT_EQ(server->requests(), 1u);
    }
}

// A read the line fails (refused by the unit, or no unit there) is one line
// on standard error naming the read and why, and exit status 1.
TEST(RawRead, FailedReadIsOneLineAndStatusOne) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    const std::string port = tooltest::port_of(server->endpoint());
    struct Failure {
        std::vector<std::string> args;
        const char* says;
    };
    const Failure failures[] = {
        {{"read", "--tcp", "127.0.0.1:" + port, "60", "2"}, "read 2 at 60 from unit 1"},
        {{"read", "--tcp", "127.0.0.1:" + port, "60", "2"}, "Illegal data address"},
        {{"read", "--tcp", "127.0.0.1:1", "100"}, "Connection refused"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.says);
        Child host(VOVA_HOST_PROGRAM, f.args, dir / "out", dir / "err");
        const auto exit = host.wait_for(60s);
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->code, 1);
        const auto lines = tooltest::lines_of(host.err());
        ASSERT_EQ(lines.size(), 1u) << host.err();
        EXPECT_EQ(lines[0].rfind("vova-host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(f.says), std::string::npos) << lines[0];
        EXPECT_EQ(host.out(), "");
    }
}

}  // namespace
