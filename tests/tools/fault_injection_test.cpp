// vova-host against a simulated cabinet that injects faults into chosen
// reads (the scenario's "faults"): each fault is reported, the round it hits
// publishes nothing, no answer is ever taken for a later request, and the
// next round publishes that round's record. One run per link goes through
// every fault of the table, each in a round of its own with a clean round
// before and after it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "endpoint.h"
#include "expected_record.h"
#include "json_file.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "scenario.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

enum Links { kTcp = 1, kRtu = 2, kBoth = kTcp | kRtu };

struct FaultCase {
    const char* name;
    const char* fault;  // the scenario's fault entry, less its round
    Links links;
    bool round_lost;     // false: a retry gets the right answer
    const char* reason;  // in the failure line of a lost round
    int hits;            // requests the fault hits (with one retry a read)
};

// The faulted read is read 10 (registers 1132..1203); read 11 asks for as
// many registers, so an answer to read 10 taken for it would fit.
const FaultCase kCases[] = {
    {"no reply", R"({"read": 10, "kind": "no_reply"})", kBoth, true, "timed out", 2},
    {"no reply once", R"({"read": 10, "kind": "no_reply", "times": 1})", kBoth, false, "", 1},
    {"exception", R"({"register": 1132, "kind": "exception", "code": 4})", kBoth, true,
     "Slave device or server failure", 1},
    {"wrong register count", R"({"read": 10, "kind": "wrong_count"})", kBoth, true, "Invalid data",
     2},
    {"corrupted CRC", R"({"read": 10, "kind": "bad_crc"})", kRtu, true, "Invalid CRC", 2},
    {"late reply", R"({"read": 10, "kind": "late_reply", "delay_ms": DELAY})", kBoth, true,
     "timed out", 2},
    {"late reply once", R"({"read": 10, "kind": "late_reply", "delay_ms": DELAY, "times": 1})",
     kBoth, false, "", 1},
    {"dropped connection", R"({"read": 10, "kind": "hang_up"})", kTcp, true,
     "Connection reset by peer", 2},
};

// Generous when an emulator or valgrind runs the programs.
int timeout_ms() {
    for (const std::string& word : tooltest::launcher())
        if (word.find("qemu") != std::string::npos || word.find("valgrind") != std::string::npos)
            return 1500;
    return 300;
}

std::string with_delay(std::string fault) {
    const auto at = fault.find("DELAY");
    if (at != std::string::npos) fault.replace(at, 5, std::to_string(timeout_ms() * 3 / 2));
    return fault;
}

struct Plan {
    std::vector<const FaultCase*> cases;  // case i hits round 2 * i + 2
    int rounds = 0;                       // rounds the cabinet serves
    std::vector<bool> lost;               // by round, from 1
};

Plan plan_for(Links link) {
    Plan plan;
    for (const FaultCase& c : kCases)
        if ((c.links & link) != 0) plan.cases.push_back(&c);
    plan.rounds = 2 * static_cast<int>(plan.cases.size()) + 1;
    plan.lost.assign(static_cast<std::size_t>(plan.rounds) + 1, false);
    for (std::size_t i = 0; i < plan.cases.size(); ++i)
        plan.lost[2 * i + 2] = plan.cases[i]->round_lost;
    return plan;
}

sim::Scenario scenario_for(const Plan& plan) {
    std::string faults;
    for (std::size_t i = 0; i < plan.cases.size(); ++i) {
        std::string entry = with_delay(plan.cases[i]->fault);
        entry.insert(1, "\"round\": " + std::to_string(2 * i + 2) + ", ");
        faults += (i == 0 ? "" : ", ") + entry;
    }
    return sim::scenario_from_json(
        tool::parse_json_text("{\"faults\": [" + faults + "]}", "the test's scenario"),
        "the test's scenario");
}

void run_through_faults(Links link) {
    const Plan plan = plan_for(link);
    int lost = 0;
    int hits = 0;
    int retries = 0;  // each request hit is retried, up to the one retry allowed
    for (const FaultCase* c : plan.cases) {
        lost += c->round_lost ? 1 : 0;
        hits += c->hits;
        retries += c->round_lost ? c->hits - 1 : c->hits;
    }

    TempDir dir;
    sim::SimulatedCabinet cabinet(scenario_for(plan));
    cabinet.keep_round_snapshots();
    const auto server =
        link == kTcp ? sim::serve_tcp(cabinet, "127.0.0.1", 0) : sim::serve_pty(cabinet, 1);
    server->start();
    std::vector<std::string> args = {"--rounds",   std::to_string(plan.rounds),
                                     "--interval", "0",
                                     "--timeout",  std::to_string(timeout_ms()),
                                     "--retries",  "1",
                                     "--records",  dir / "records",
                                     "--format",   "json"};
    if (link == kTcp) {
        const std::string endpoint = server->endpoint();
        args.insert(args.end(), {"--tcp", "127.0.0.1:" + tooltest::port_of(endpoint)});
    } else {
        args.insert(args.end(), {"--serial", server->endpoint()});
    }
    Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
    const auto exit = host.wait_for(600s);
    ASSERT_TRUE(exit) << "still running\n" << host.out() << host.err();
    ASSERT_EQ(exit->code, lost > 0 ? 1 : 0) << "rounds failed: exit status 1\n" << host.err();

    // Reported: a failure line for each lost round, naming the fault.
    std::vector<std::string> failures(static_cast<std::size_t>(plan.rounds) + 1);
    Json::Value statistics;
    for (const std::string& text : tooltest::lines_of(host.out())) {
        const Json::Value line = tool::parse_json_text(text, "a line of standard output");
        if (line.isMember("failed")) {
            const int round = line["round"].asInt();
            ASSERT_TRUE(round >= 1 && round <= plan.rounds) << text;
            failures[static_cast<std::size_t>(round)] = line["failed"].asString();
        }
        if (line.isMember("statistics")) statistics = line["statistics"];
    }
    for (std::size_t i = 0; i < plan.cases.size(); ++i) {
        const FaultCase& c = *plan.cases[i];
        SCOPED_TRACE(std::string(c.name) + " in round " + std::to_string(2 * i + 2));
        const std::string& why = failures[2 * i + 2];
        if (c.round_lost) {
            EXPECT_NE(why.find("read 72 at 1132: "), std::string::npos) << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, "") << "a retry gets the right answer";
        }
        EXPECT_EQ(failures[2 * i + 1], "") << "the round before is clean";
        EXPECT_EQ(failures[2 * i + 3], "") << "the round after completes";
    }
    EXPECT_EQ(statistics["rounds"].asInt(), plan.rounds - lost);
    EXPECT_EQ(statistics["rounds_failed"].asInt(), lost);
    EXPECT_EQ(statistics["failed_reads"].asInt(), lost);
    EXPECT_EQ(statistics["retries"].asInt(), retries) << "an exception is not retried";
    EXPECT_EQ(server->faults_injected(), static_cast<unsigned long>(hits));

    // Published: the record of every round but the lost ones, each exactly
    // that round's registers; nothing of a lost round, nothing stale.
    const auto snapshots = cabinet.round_snapshots();
    EXPECT_EQ(snapshots.size(), static_cast<std::size_t>(plan.rounds));
    std::vector<std::size_t> published_rounds;
    for (int r = 1; r <= static_cast<int>(snapshots.size()); ++r)
        if (!plan.lost[static_cast<std::size_t>(r)])
            published_rounds.push_back(static_cast<std::size_t>(r));
    const auto files = tooltest::record_files(dir / "records");
    EXPECT_EQ(files.size(), published_rounds.size());
    for (std::size_t i = 0; i < files.size() && i < published_rounds.size(); ++i) {
        const std::size_t round = published_rounds[i];
        SCOPED_TRACE("the record of round " + std::to_string(round));
        const std::string image = tooltest::read_text(files[i]);
        ASSERT_EQ(image.size(), tooltest::kRecordSize);
        EXPECT_TRUE(image.substr(0, tooltest::kStampOffset) ==
                    tooltest::expected_record(snapshots[round - 1].registers, 5080))
            << "the record differs from that round's registers";
    }
}

// Over Modbus TCP: every fault but the corrupted CRC, which TCP cannot carry.
TEST(FaultInjection, EveryFaultOverTcpIsReportedAndSurvived) { run_through_faults(kTcp); }

// Over Modbus RTU: every fault but the dropped connection, which a serial
// line does not have.
TEST(FaultInjection, EveryFaultOverRtuIsReportedAndSurvived) { run_through_faults(kRtu); }

// The scenario names each fault's round, read and kind; a fault it cannot
// place or a key that does not belong to the kind is refused.
TEST(FaultInjection, ScenarioRefusesFaultsItCannotPlace) {
    const struct {
        const char* faults;
        const char* reason;
    } cases[] = {
        {R"([{"read": 3, "kind": "no_reply"}])", "needs \"round\""},
        {R"([{"round": 2, "kind": "no_reply"}])", "needs \"read\" or \"register\""},
        {R"([{"round": 2, "read": 3, "register": 844, "kind": "no_reply"}])", "not both"},
        {R"([{"round": 2, "read": 3, "kind": "slow"}])", "\"kind\" is one of"},
        {R"([{"round": 2, "read": 3, "kind": "no_reply", "code": 4}])", "unknown key \"code\""},
        {R"([{"round": 0, "read": 3, "kind": "no_reply"}])", "\"round\" is an integer from 1"},
        {R"([{"round": 2, "register": 99, "kind": "hang_up"}])", "\"register\" is an integer"},
        {R"({"round": 2})", "must be an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        const Json::Value root = tool::parse_json_text(
            std::string("{\"faults\": ") + c.faults + "}", "the test's scenario");
        try {
            sim::scenario_from_json(root, "scenario.json");
            ADD_FAILURE() << "accepted";
        } catch (const tool::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
