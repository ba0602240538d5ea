// What the programs do as command-line tools: --version, a frame trace on
// standard error (-v/--trace), --quiet, and vova-host check, a dry run.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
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

struct Outcome {
    tooltest::Exit exit;
    std::string out;
    std::string err;
};

Outcome run(const char* program, const std::vector<std::string>& args, const TempDir& dir) {
    Child child(program, args, dir / "out", dir / "err");
    const auto exit = child.wait_for(120s);
    EXPECT_TRUE(exit) << "still running";
    return {exit.value_or(tooltest::Exit{}), child.out(), child.err()};
}

// Each program names itself and the project's version, and exits 0.
TEST(ToolConventions, VersionOfEachProgram) {
    TempDir dir;
    const std::pair<const char*, std::string> programs[] = {
        {VOVA_HOST_PROGRAM, "vova-host " VOVA_VERSION "\n"},
        {VOVA_SIM_PROGRAM, "vova-sim " VOVA_VERSION "\n"},
    };
    for (const auto& [program, says] : programs) {
        const Outcome r = run(program, {"--version"}, dir);
        EXPECT_EQ(r.exit.code, 0);
        EXPECT_EQ(r.out, says);
    }
}

// The trace lines: time of day to the microsecond, direction, bytes in hex.
std::vector<std::string> frames_in(const std::string& err, char direction) {
    const std::regex line("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ([<>])((?: [0-9a-f]{2})+)$");
    std::vector<std::string> frames;
    for (const std::string& l : tooltest::lines_of(err)) {
        std::smatch m;
        if (std::regex_match(l, m, line) && m[1].str()[0] == direction)
            frames.push_back(m[2].str().substr(1));
    }
    return frames;
}

std::string write_scenario(const TempDir& dir) {
    std::ofstream(dir / "pinned.json")
        << R"({"fill": 0, "changes": false, "registers": {"100": [4660, 65535]}})";
    return dir / "pinned.json";
}

// Over TCP both programs trace the same two frames from either side: the
// request (transaction 1, unit 1, read 2 at 100) and the reply with the
// scenario's registers, each as it went on the line.
TEST(ToolConventions, TraceShowsEachFrameOnBothSidesOverTcp) {
    TempDir dir;
    TempDir sim_dir;
    Child cabinet(VOVA_SIM_PROGRAM,
                  {"--tcp", "127.0.0.1:0", "--trace", "--scenario", write_scenario(dir)},
                  sim_dir / "out", sim_dir / "err");
    std::smatch m;
    const std::regex endpoint("Modbus TCP on (127\\.0\\.0\\.1:[0-9]+)");
    std::string said;
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            said = cabinet.out();
            return std::regex_search(said, m, endpoint);
        },
        30s));
    const std::string port = tooltest::port_of(m[1]);

    const Outcome r =
        run(VOVA_HOST_PROGRAM, {"read", "-v", "--tcp", "127.0.0.1:" + port, "100", "2"}, dir);
    ASSERT_EQ(r.exit.code, 0) << r.err;
    const std::string request = "00 01 00 00 00 06 01 03 00 64 00 02";
    const std::string reply = "00 01 00 00 00 07 01 03 04 12 34 ff ff";
    EXPECT_EQ(frames_in(r.err, '>'), std::vector<std::string>{request}) << r.err;
    EXPECT_EQ(frames_in(r.err, '<'), std::vector<std::string>{reply}) << r.err;
    cabinet.send(SIGTERM);
    ASSERT_TRUE(cabinet.wait_for(30s));
    EXPECT_EQ(frames_in(cabinet.err(), '<'), std::vector<std::string>{request}) << cabinet.err();
    EXPECT_EQ(frames_in(cabinet.err(), '>'), std::vector<std::string>{reply}) << cabinet.err();
}

// Over RTU the frames carry the unit and the CRC (low byte first): a whole
// round's 26 requests and 26 replies, the first read being 44 at 100.
TEST(ToolConventions, TraceShowsRtuFramesWithTheirCrc) {
    TempDir dir;
    const Outcome r =
        run(VOVA_HOST_PROGRAM, {"--simulate", "--trace", "--rounds", "1", "--interval", "0"}, dir);
    ASSERT_EQ(r.exit.code, 0) << r.err;
    const auto requests = frames_in(r.err, '>');
    const auto replies = frames_in(r.err, '<');
    ASSERT_EQ(requests.size(), 26u) << r.err;
    ASSERT_EQ(replies.size(), 26u) << r.err;
    // 01 03 00 64 00 2c: its CRC-16/MODBUS is 0xC805, sent 05 C8.
    EXPECT_EQ(requests[0], "01 03 00 64 00 2c 05 c8");
    EXPECT_EQ(replies[0].substr(0, 8), "01 03 58");
    EXPECT_EQ(replies[0].size(), 3 * (5 + 88) - 1u);
}

// Quiet: nothing but the statistics, not even the plugin's own lines; a
// failed round is still told (and makes the exit status 1).
TEST(ToolConventions, QuietPrintsOnlyFailuresAndStatistics) {
    TempDir dir;
    std::ofstream(dir / "fault.json")
        << R"({"faults": [{"round": 2, "read": 3, "kind": "exception"}]})";
    const Outcome r = run(VOVA_HOST_PROGRAM,
                          {"--simulate", "--quiet", "--rounds", "3", "--interval", "0",
                           "--scenario", dir / "fault.json"},
                          dir);
    ASSERT_EQ(r.exit.code, 1) << r.err;
    const auto lines = tooltest::lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("statistics: 2 rounds completed, 1 failed, ", 0), 0u) << lines[0];
    EXPECT_NE((r.out + r.err).find("round 2 failed: read 72 at 916: "), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.err.find("rvSize"), std::string::npos) << r.err;
}

// The dry run lists a round's reads, which between them cover exactly the
// registers a round polls (100-143, 650-661, 700-2283, 4741-4803,
// 4813-4824), with the unit and the link, and sends nothing on the line.
TEST(ToolConventions, CheckSaysWhatARoundWouldPollAndSendsNothing) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    std::ofstream(dir / "settings.json") << R"({"modbusSetting": {"slave": 9}})";
    const std::string at = "127.0.0.1:" + tooltest::port_of(server->endpoint());
    const Outcome r =
        run(VOVA_HOST_PROGRAM, {"check", "--tcp", at, "--settings", dir / "settings.json"}, dir);
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_NE(r.out.find("unit: 9 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("link: Modbus TCP " + at + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(
                  "a round polls 26 reads, 1715 holding registers:\n  read 1: start 100, count 44"),
              std::string::npos)
        << r.out;

    const std::regex read_line("^  read ([0-9]+): start ([0-9]+), count ([0-9]+)");
    std::multiset<int> polled;
    int reads = 0;
    for (const std::string& line : tooltest::lines_of(r.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, read_line)) continue;
        EXPECT_EQ(std::stoi(m[1]), ++reads);
        for (int reg = std::stoi(m[2]); reg < std::stoi(m[2]) + std::stoi(m[3]); ++reg)
            polled.insert(reg);
    }
    std::multiset<int> expected;
    for (const auto& [first, last] :
         {std::pair{100, 143}, {650, 661}, {700, 2283}, {4741, 4803}, {4813, 4824}})
        for (int reg = first; reg <= last; ++reg) expected.insert(reg);
    EXPECT_EQ(reads, 26);
    EXPECT_EQ(polled, expected);
    EXPECT_EQ(server->requests(), 0u);
}

}  // namespace
