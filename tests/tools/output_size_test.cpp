// Outputs with a size: the alarm log's compact mode (only the changes), the
// alarm log rotated by size, the newest N record files kept, record names
// that sort by number, and SIGHUP, which opens the alarm log again after an
// outside rotation and prints the statistics so far while the run goes on.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "endpoint.h"
#include "expected_record.h"
#include "json_file.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

constexpr auto kLimit = 120s;
constexpr unsigned kSignalsPerRound = 812;

void run_host(const std::vector<std::string>& args, const TempDir& dir, const std::string& name) {
    Child host(VOVA_HOST_PROGRAM, args, dir / (name + ".out"), dir / (name + ".err"));
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    ASSERT_EQ(exit->code, 0) << host.err();
}

// The lines of an alarm log file, each parsed; the file ends with a whole line.
std::vector<Json::Value> log_lines(const std::string& path) {
    const std::string text = tooltest::read_text(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends in a partial line";
    std::vector<Json::Value> lines;
    for (const std::string& line : tooltest::lines_of(text))
        lines.push_back(tool::parse_json_text(line, path));
    return lines;
}

// Where a full log's line is in the run: its round and its call's ordinal.
using Place = std::pair<int, unsigned>;

Place place_of(const Json::Value& line) {
    return {line["round"].asInt(), line["ordinal"].asUInt()};
}

// The full log's lines follow each other call by call: ordinals 1 to 812 in
// each round, round after round, with none missing or repeated.
void expect_consecutive(const std::vector<Json::Value>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Place before = place_of(lines[i - 1]);
        const Place expected = before.second == kSignalsPerRound
                                   ? Place{before.first + 1, 1}
                                   : Place{before.first, before.second + 1};
        ASSERT_EQ(place_of(lines[i]), expected) << "line " << i;
    }
}

// Two runs over the simulated cabinet's same rounds, one logging every call,
// one only the changes: the compact log holds exactly the calls whose state
// differs from the key's state before (off at the start), in order, each
// named as the beginning or end it is.
TEST(AlarmLog, ChangesModeHoldsExactlyTheChangesOfTheFullLog) {
    TempDir dir;
    const std::vector<std::string> common = {"--simulate", "--rounds", "9", "--interval", "0",
                                             "--quiet"};
    std::vector<std::string> calls = common;
    calls.insert(calls.end(), {"--alarm-log", dir / "calls.jsonl"});
    std::vector<std::string> changes = common;
    changes.insert(changes.end(),
                   {"--alarm-log", dir / "changes.jsonl", "--alarm-log-mode", "changes"});
    run_host(calls, dir, "calls");
    run_host(changes, dir, "changes");

    using Change = std::tuple<int, unsigned, std::string, std::string, std::string, bool>;
    std::vector<Change> expected;
    std::map<std::string, bool> state;
    const auto full = log_lines(dir / "calls.jsonl");
    ASSERT_EQ(full.size(), 9 * kSignalsPerRound);
    for (const Json::Value& call : full) {
        const std::string key = call["key"].asString();
        const bool on = call["state"].asBool();
        if (state[key] != on)
            expected.emplace_back(call["round"].asInt(), call["ordinal"].asUInt(), key,
                                  call["id"].asString(), call["text"].asString(), on);
        state[key] = on;
    }

    std::vector<Change> written;
    unsigned begins = 0, ends = 0;
    for (const Json::Value& line : log_lines(dir / "changes.jsonl")) {
        const bool on = line["state"].asBool();
        EXPECT_EQ(line["alarm"].asString(), on ? "begins" : "ends");
        EXPECT_TRUE(line["time"].isString());
        ++(on ? begins : ends);
        written.emplace_back(line["round"].asInt(), line["ordinal"].asUInt(),
                             line["key"].asString(), line["id"].asString(),
                             line["text"].asString(), on);
    }
    EXPECT_EQ(written, expected);
    EXPECT_GT(begins, 0u);
    EXPECT_GT(ends, 0u);
}

// Rotated at 100 KiB, the full log of six rounds (about 700 KB): every file
// kept holds whole lines within the size, the rotated ones were full when
// they were rotated, and read oldest first they hold the newest calls with
// none lost or repeated. Kept ten, nothing is dropped; kept two, FILE.2 is
// the oldest there is.
TEST(AlarmLog, RotationKeepsNFilesWithinTheSizeAndLosesNoLine) {
    constexpr std::uintmax_t kMaxSize = 100 * 1024;
    constexpr unsigned kRounds = 6;
    for (const unsigned keep : {10u, 2u}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        TempDir dir;
        const std::string log = dir / "alarms.jsonl";
        run_host({"--simulate", "--rounds", std::to_string(kRounds), "--interval", "0", "--quiet",
                  "--alarm-log", log, "--alarm-log-max-size", "100K", "--alarm-log-keep",
                  std::to_string(keep)},
                 dir, "run");

        unsigned rotated = 0;
        while (std::filesystem::exists(log + "." + std::to_string(rotated + 1))) ++rotated;
        EXPECT_FALSE(std::filesystem::exists(log + "." + std::to_string(rotated + 2)));
        std::vector<Json::Value> all;
        for (unsigned n = rotated; n + 1 > 0; --n) {  // the oldest first, FILE last
            const std::string file = n == 0 ? log : log + "." + std::to_string(n);
            SCOPED_TRACE(file);
            const std::uintmax_t size = std::filesystem::file_size(file);
            EXPECT_LE(size, kMaxSize);
            // The next line (a few hundred bytes at most) would not fit.
            if (n > 0) {
                EXPECT_GT(size, kMaxSize - 400);
            }
            const auto lines = log_lines(file);
            all.insert(all.end(), lines.begin(), lines.end());
        }
        ASSERT_FALSE(all.empty());
        expect_consecutive(all);
        EXPECT_EQ(place_of(all.back()), Place(kRounds, kSignalsPerRound));
        if (keep == 10) {
            EXPECT_EQ(place_of(all.front()), Place(1, 1));
            EXPECT_EQ(all.size(), kRounds * kSignalsPerRound);
            EXPECT_GE(rotated, 6u);
        } else {
            EXPECT_EQ(rotated, 2u);
            EXPECT_LT(all.size(), kRounds * kSignalsPerRound);
        }
    }
}

std::string record_name(unsigned long long number, int digits) {
    char name[48];
    std::snprintf(name, sizeof name, "vova-%0*llu.rec", digits, number);
    return name;
}

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const std::string& path : tooltest::record_files(directory))
        names.push_back(std::filesystem::path(path).filename().string());
    return names;
}

// A folder whose records an earlier run named with 8 digits up to
// vova-99999999.rec: a run goes on at 100000000 with names of 20 digits,
// which `ls` lists in the order of their numbers; a run keeping 3 then
// leaves the newest three, removing the oldest of either width, and
// leaves other files alone.
TEST(RecordFiles, NamesSortByNumberAndTheNewestNAreKept) {
    TempDir dir;
    const std::string records = dir / "records";
    std::filesystem::create_directories(records);
    for (const unsigned long long old : {99999998ULL, 99999999ULL})
        std::ofstream(records + "/" + record_name(old, 8)) << std::string(5445, '\0');
    std::ofstream(records + "/notes.txt") << "kept by the user\n";

    run_host({"--simulate", "--rounds", "3", "--interval", "0", "--quiet", "--records", records},
             dir, "first");
    std::vector<std::string> expected = {record_name(100000000, 20), record_name(100000001, 20),
                                         record_name(100000002, 20), record_name(99999998, 8),
                                         record_name(99999999, 8)};
    EXPECT_EQ(names_in(records), expected) << "sorted by name";

    run_host({"--simulate", "--rounds", "4", "--interval", "0", "--quiet", "--records", records,
              "--records-keep", "3"},
             dir, "second");
    expected = {record_name(100000004, 20), record_name(100000005, 20),
                record_name(100000006, 20)};
    EXPECT_EQ(names_in(records), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(std::filesystem::file_size(records + "/" + name), tooltest::kRecordSize);
    EXPECT_TRUE(std::filesystem::exists(records + "/notes.txt"));
}

// The alarm log's lines of one cabinet (all of them outside a site).
std::vector<Json::Value> of_cabinet(const std::vector<Json::Value>& lines,
                                    const std::string& cabinet) {
    std::vector<Json::Value> mine;
    for (const Json::Value& line : lines)
        if (line.get("cabinet", "").asString() == cabinet) mine.push_back(line);
    return mine;
}

// logrotate's way: the log is renamed, then SIGHUP. The run opens a new log
// by the name and goes on in it from the next round, the renamed file holds
// everything before, whole rounds; the statistics so far are printed and
// the run ends later as any run does, with status 0 and its final
// statistics. One cabinet on the command line, and a site of two cabinets
// on one Modbus TCP line (statistics per cabinet and in total).
TEST(Signals, HangUpOpensTheAlarmLogAgainAndPrintsTheStatisticsSoFar) {
    constexpr int kRounds = 30;
    for (const bool site : {false, true}) {
        SCOPED_TRACE(site ? "a site" : "one cabinet");
        TempDir dir;
        const std::string log = dir / "alarms.jsonl";
        sim::SimulatedCabinet first, second;
        const auto server = sim::serve_tcp(first, "127.0.0.1", 0);
        server->add_unit(1, first);
        server->add_unit(2, second);
        server->start();
        std::vector<std::string> args = {"--rounds", std::to_string(kRounds), "--format", "json"};
        const std::vector<std::string> cabinets =
            site ? std::vector<std::string>{"c1", "c2"} : std::vector<std::string>{""};
        if (site) {
            std::ofstream(dir / "site.yaml")
                << "lines:\n  gw: {tcp: \"127.0.0.1:" << tooltest::port_of(server->endpoint())
                << "\"}\ncabinets:\n  - {name: c1, line: gw, unit: 1, interval: 0.1}\n"
                << "  - {name: c2, line: gw, unit: 2, interval: 0.1}\nalarm-log: " << log << "\n";
            args.insert(args.end(), {"--site", dir / "site.yaml"});
        } else {
            args.insert(args.end(), {"--tcp", "127.0.0.1:" + tooltest::port_of(server->endpoint()),
                                     "--interval", "0.1", "--alarm-log", log});
        }
        Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
        ASSERT_TRUE(tooltest::eventually(
            [&] {
                return tooltest::lines_of(tooltest::read_text(log)).size() >=
                       2 * cabinets.size() * kSignalsPerRound;
            },
            kLimit))
            << host.err();
        std::filesystem::rename(log, log + ".1");
        host.send(SIGHUP);
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->signal, 0);
        EXPECT_EQ(exit->code, 0) << host.err();

        const auto before = log_lines(log + ".1");
        const auto after = log_lines(log);
        for (const std::string& cabinet : cabinets) {
            SCOPED_TRACE("cabinet " + cabinet);
            const auto old_lines = of_cabinet(before, cabinet);
            const auto new_lines = of_cabinet(after, cabinet);
            ASSERT_FALSE(old_lines.empty());
            ASSERT_FALSE(new_lines.empty()) << "no new log";
            EXPECT_EQ(old_lines.back()["ordinal"].asUInt(), kSignalsPerRound) << "a round split";
            std::vector<Json::Value> all = old_lines;
            all.insert(all.end(), new_lines.begin(), new_lines.end());
            expect_consecutive(all);
            EXPECT_EQ(place_of(all.front()), Place(1, 1));
            EXPECT_EQ(place_of(all.back()), Place(kRounds, kSignalsPerRound));
        }

        // The blocks: one cabinet's, or each cabinet's and the total.
        std::vector<Json::Value> totals;
        unsigned blocks = 0;
        for (const std::string& text : tooltest::lines_of(host.out())) {
            const Json::Value line = tool::parse_json_text(text, "output");
            if (!line.isMember("statistics")) continue;
            ++blocks;
            const Json::Value& figures = line["statistics"];
            if (!site || figures["cabinet"].asString() == "all cabinets") totals.push_back(figures);
        }
        const int rounds = kRounds * static_cast<int>(cabinets.size());
        EXPECT_EQ(blocks, site ? 6u : 2u) << host.out();
        ASSERT_EQ(totals.size(), 2u) << host.out();
        EXPECT_GE(totals[0]["rounds"].asInt(), 2);
        EXPECT_LT(totals[0]["rounds"].asInt(), rounds);
        EXPECT_EQ(totals[1]["rounds"].asInt(), rounds);
    }
}

}  // namespace
