// A cabinet that falls silent or goes away: reads fail, the round is
// abandoned with nothing published, the link is opened again, and polling
// recovers once the cabinet is back. SIGINT and SIGTERM end a run cleanly
// even while the link is dead.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "expected_record.h"
#include "json_file.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "simulated_cabinet.h"
#include "endpoint.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::port_of;
using tooltest::TempDir;

constexpr auto kLimit = 120s;

bool emulated() { return !tooltest::launcher().empty(); }

struct RunLines {
    std::vector<std::string> failures;
    Json::Value statistics;
};

RunLines parse_run(const std::string& out) {
    RunLines run;
    for (const std::string& text : tooltest::lines_of(out)) {
        const Json::Value line = tool::parse_json_text(text, "a line of standard output");
        if (line.isMember("failed")) run.failures.push_back(line["failed"].asString());
        if (line.isMember("statistics")) run.statistics = line["statistics"];
    }
    return run;
}

unsigned failures_so_far(const Child& host) {
    unsigned n = 0;
    for (const std::string& line : tooltest::lines_of(host.out()))
        if (line.find("\"failed\"") != std::string::npos) ++n;
    return n;
}

// Every record is whole and is the record of one cabinet round, later
// rounds in later files: a round cut short never reaches a file, not even
// as a mixture of two rounds' blocks. Returns how many cabinet rounds were
// begun but never published.
std::size_t expect_whole_records(const std::vector<std::string>& files,
                                 const std::vector<sim::RoundSnapshot>& rounds) {
    std::size_t next = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string image = tooltest::read_text(file);
        EXPECT_EQ(image.size(), tooltest::kRecordSize);
        const std::string head = image.substr(0, tooltest::kStampOffset);
        while (next < rounds.size() &&
               tooltest::expected_record(rounds[next].registers, 5080) != head)
            ++next;
        EXPECT_LT(next, rounds.size()) << "the record is no round's record";
        ++next;
    }
    return rounds.size() - files.size();
}

void wait_for_records(const std::string& directory, std::size_t count) {
    ASSERT_TRUE(tooltest::eventually(
        [&] { return tooltest::record_files(directory).size() >= count; }, kLimit));
}

// Over TCP and over RTU: the cabinet hangs in the middle of a round and
// stays silent for a while. The reads time out and are retried, the rounds
// fail without publishing, and polling goes on once the cabinet answers;
// stopped, the run says how many rounds failed and exits with 130.
TEST(LinkFailures, SilentCabinetGivesFailedRoundsThenRecovery) {
    for (const bool over_tcp : {true, false}) {
        SCOPED_TRACE(over_tcp ? "TCP" : "RTU");
        TempDir dir;
        sim::SimulatedCabinet cabinet;
        cabinet.keep_round_snapshots();
        const auto server =
            over_tcp ? sim::serve_tcp(cabinet, "127.0.0.1", 0) : sim::serve_pty(cabinet, 1);
        server->start();
        std::vector<std::string> args = {"--interval", "0.2",           "--timeout", "300",
                                         "--retries",  "1",             "--records", dir / "records",
                                         "--format",   "json"};
        if (over_tcp) {
            args.insert(args.end(), {"--tcp", "127.0.0.1:" + port_of(server->endpoint())});
        } else {
            args.insert(args.end(), {"--serial", server->endpoint()});
        }
        Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");

        wait_for_records(dir / "records", 1);
        server->fall_silent_at_read(10);
        ASSERT_TRUE(tooltest::eventually([&] { return failures_so_far(host) >= 2; }, kLimit))
            << host.out() << host.err();
        server->set_silent(false);
        wait_for_records(dir / "records", 4);
        host.send(SIGINT);
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit && exit->code == 130) << host.err();

        const RunLines run = parse_run(host.out());
        for (const std::string& why : run.failures)
            EXPECT_NE(why.find("timed out"), std::string::npos) << why;
        EXPECT_EQ(run.statistics["rounds_failed"].asUInt(), run.failures.size());
        EXPECT_GE(run.statistics["failed_reads"].asUInt(), 2u);
        EXPECT_GE(run.statistics["retries"].asUInt(), run.statistics["failed_reads"].asUInt())
            << "each failed read was tried twice";
        const auto files = tooltest::record_files(dir / "records");
        ASSERT_EQ(files.size(), run.statistics["rounds"].asUInt());
        EXPECT_GE(expect_whole_records(files, cabinet.round_snapshots()), 1u)
            << "the round cut short was begun on the cabinet and never published";
        EXPECT_NE(host.err().find("SPModbus get error"), std::string::npos)
            << "the device heard of the failed exchange";
    }
}

// The cabinet goes away in the middle of the run and comes back on the same
// port: the host reconnects, with backoff, and completes its rounds; the
// rounds lost meanwhile are counted as failed.
TEST(LinkFailures, CabinetThatGoesAwayIsReconnected) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    cabinet.keep_round_snapshots();
    auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    const std::string port = port_of(server->endpoint());
    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", "127.0.0.1:" + port, "--interval", "0.2", "--timeout",
                "500", "--retries", "1", "--records", dir / "records", "--format", "json"},
               dir / "out", dir / "err");

    wait_for_records(dir / "records", 1);
    server.reset();
    ASSERT_TRUE(tooltest::eventually([&] { return failures_so_far(host) >= 3; }, kLimit))
        << host.out() << host.err();
    server = sim::serve_tcp(cabinet, "127.0.0.1", std::stoi(port));
    server->start();
    wait_for_records(dir / "records", 4);
    host.send(SIGINT);
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit && exit->code == 130) << host.err();

    const RunLines run = parse_run(host.out());
    EXPECT_GE(run.statistics["rounds_failed"].asUInt(), 3u);
    EXPECT_EQ(run.statistics["rounds_failed"].asUInt(), run.failures.size());
    EXPECT_GE(run.statistics["reconnects"].asUInt(), 1u);
    bool refused = false;
    for (const std::string& why : run.failures)
        refused = refused || why.find("cannot connect") != std::string::npos;
    EXPECT_TRUE(refused) << "while the cabinet was away, connecting failed";
    const auto files = tooltest::record_files(dir / "records");
    ASSERT_EQ(files.size(), run.statistics["rounds"].asUInt());
    expect_whole_records(files, cabinet.round_snapshots());
}

// A serial device that goes away in the middle of the run (a USB adapter
// unplugged: its node is gone) and comes back is opened again after the
// backoff, as a cabinet that went away is; the run does not end at the loss.
// The device that came back is locked as the first was: a second opener is
// refused and the run loses no round to it.
TEST(LinkFailures, SerialDeviceThatGoesAwayIsOpenedAgain) {
    TempDir dir;
    const std::string device = dir / "ttyUSB-goes-away";
    sim::SimulatedCabinet cabinet;
    auto server = sim::serve_pty(cabinet, 1);
    server->start();
    ASSERT_EQ(symlink(server->endpoint().c_str(), device.c_str()), 0);
    Child host(VOVA_HOST_PROGRAM,
               {"--serial", device, "--interval", "0.2", "--timeout", "300", "--retries", "1",
                "--records", dir / "records", "--format", "json"},
               dir / "out", dir / "err");

    wait_for_records(dir / "records", 1);
    server.reset();
    ASSERT_EQ(unlink(device.c_str()), 0);
    ASSERT_TRUE(tooltest::eventually([&] { return failures_so_far(host) >= 3; }, kLimit))
        << host.out() << host.err();
    EXPECT_FALSE(host.wait_for(0ms)) << "the run ended at the loss: " << host.err();
    server = sim::serve_pty(cabinet, 1);
    server->start();
    ASSERT_EQ(symlink(server->endpoint().c_str(), device.c_str()), 0);
    const std::size_t before = tooltest::record_files(dir / "records").size();
    wait_for_records(dir / "records", before + 3);
    const unsigned failed_before = failures_so_far(host);
    Child second(VOVA_HOST_PROGRAM, {"read", "--serial", device, "100"}, dir / "out2", dir / "err2");
    const auto refused = second.wait_for(kLimit);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 2) << second.err();
    EXPECT_NE(second.err().find(" is in use by process "), std::string::npos) << second.err();
    wait_for_records(dir / "records", tooltest::record_files(dir / "records").size() + 2);
    EXPECT_EQ(failures_so_far(host), failed_before) << "a round lost to the second opener";
    host.send(SIGINT);
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit && exit->code == 130) << host.err();

    const RunLines run = parse_run(host.out());
    EXPECT_GE(run.statistics["reconnects"].asUInt(), 1u);
    bool absent = false;
    for (const std::string& why : run.failures)
        absent = absent || why.find("No such file or directory") != std::string::npos;
    EXPECT_TRUE(absent) << "while the device was away, opening it failed";
    EXPECT_EQ(host.err().find("retrying cannot mend"), std::string::npos) << host.err();
}

// A stop signal ends a run promptly and cleanly, with the statistics and
// the status 128 + the signal, while a read is waiting on a silent cabinet
// (far shorter than its timeout) or no cabinet listens at all.
TEST(LinkFailures, StopSignalsEndARunOnADeadLink) {
    enum Far { kSilentOverTcp, kNobodyThere, kSilentOverRtu };
    const struct {
        int signal;
        Far far;
        int status;
        const char* name;
    } cases[] = {{SIGTERM, kSilentOverTcp, 143, "SIGTERM, silent cabinet over TCP"},
                 {SIGINT, kNobodyThere, 130, "SIGINT, nobody there"},
                 {SIGINT, kSilentOverRtu, 130, "SIGINT, silent cabinet over RTU"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sim::SimulatedCabinet cabinet;
        auto server = c.far == kSilentOverRtu ? sim::serve_pty(cabinet, 1)
                                              : sim::serve_tcp(cabinet, "127.0.0.1", 0);
        std::vector<std::string> args = {"--timeout", "60000", "--interval", "0.1"};
        if (c.far == kSilentOverRtu)
            args.insert(args.end(), {"--serial", server->endpoint()});
        else
            args.insert(args.end(), {"--tcp", "127.0.0.1:" + port_of(server->endpoint())});
        const bool listening = c.far != kNobodyThere;
        if (listening) {
            server->set_silent(true);
            server->start();
        } else {
            server.reset();
        }
        Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
        // Signals are caught once the run has begun: it says which link it polls.
        ASSERT_TRUE(tooltest::eventually(
            [&] {
                return listening ? host.out().find("over Modbus") != std::string::npos
                                 : host.err().find("round 1 failed") != std::string::npos;
            },
            kLimit));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(host.running()) << "it runs until stopped";
        const auto signalled = std::chrono::steady_clock::now();
        host.send(c.signal);
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->code, c.status);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s)
            << "the read waiting on the silent cabinet (60 s) was cut short";
        EXPECT_NE(host.out().find("statistics: 0 rounds completed"), std::string::npos)
            << host.out();
    }
}

// A gateway reached by name moves to another address while it is away: the
// link resolves the name again as it reconnects and finds it there. (The
// name's resolver is preloaded into the program: it reads the address from
// a file at each lookup, as a name server would give the new address.)
TEST(LinkFailures, GatewayByNameIsFoundAgainAfterItMoves) {
    if (emulated()) GTEST_SKIP() << "a preloaded library reaches only a program run natively";
    TempDir dir;
    const std::string address_file = dir / "address";
    const auto move_to = [&](const std::string& address) {
        std::ofstream(address_file + ".new") << address << "\n";
        std::filesystem::rename(address_file + ".new", address_file);
    };
    sim::SimulatedCabinet first;
    auto server = sim::serve_tcp(first, "127.0.0.2", 0);
    server->start();
    const std::string port = port_of(server->endpoint());
    move_to("127.0.0.2");
    setenv("LD_PRELOAD", VOVA_MOVING_NAME, 1);
    setenv("VOVA_MOVING_NAME", "cabinet-gateway.test", 1);
    setenv("VOVA_MOVING_ADDRESS_FILE", address_file.c_str(), 1);
    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", "cabinet-gateway.test:" + port, "--interval", "0.2", "--timeout", "500",
                "--retries", "1", "--records", dir / "records", "--format", "json"},
               dir / "out", dir / "err");
    unsetenv("LD_PRELOAD");
    unsetenv("VOVA_MOVING_NAME");
    unsetenv("VOVA_MOVING_ADDRESS_FILE");

    wait_for_records(dir / "records", 1);
    server.reset();
    ASSERT_TRUE(tooltest::eventually([&] { return failures_so_far(host) >= 2; }, kLimit))
        << host.out() << host.err();
    sim::SimulatedCabinet moved;
    server = sim::serve_tcp(moved, "127.0.0.3", std::stoi(port));
    server->start();
    move_to("127.0.0.3");
    ASSERT_TRUE(tooltest::eventually([&] { return moved.rounds() >= 2; }, kLimit))
        << "the gateway at its new address was never polled\n" << host.out() << host.err();
    const std::size_t before = tooltest::record_files(dir / "records").size();
    wait_for_records(dir / "records", before + 1);
    host.send(SIGINT);
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit && exit->code == 130) << host.err();
    EXPECT_GE(parse_run(host.out()).statistics["reconnects"].asUInt(), 1u);
}

}  // namespace
