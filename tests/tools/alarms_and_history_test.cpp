// What the host keeps of a run: the alarm state (begin and end printed as
// the signal calls say), the alarm log with every call, and the history in
// SQLite, whose newest record the device gets back at start-up.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "expected_record.h"
#include "history_rows.h"
#include "json_file.h"
#include "record_checks.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;
using tooltest::eventually;

constexpr auto kLimit = 120s;
constexpr unsigned kSignalsPerRound = 812;

void run_host(const std::vector<std::string>& args, const TempDir& dir, const std::string& name,
              std::string* out = nullptr) {
    Child host(VOVA_HOST_PROGRAM, args, dir / (name + ".out"), dir / (name + ".err"));
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    ASSERT_EQ(exit->code, 0) << host.err();
    if (out != nullptr) *out = host.out();
}

// Seven rounds of the simulated cabinet's cycle: the log holds every call,
// numbered 1 to 812 in each round in one fixed order of keys, and the alarms
// reported as beginning and ending are exactly the state changes that the
// logged calls show.
TEST(Alarms, BeginAndEndFollowTheLoggedSignalStates) {
    TempDir dir;
    std::string out;
    run_host({"--simulate", "--rounds", "7", "--interval", "0", "--alarm-log", dir / "alarms",
              "--format", "json"},
             dir, "run", &out);

    const auto log_lines = tooltest::lines_of(tooltest::read_text(dir / "alarms"));
    ASSERT_EQ(log_lines.size(), 7 * kSignalsPerRound);
    using Change = std::tuple<int, std::string, bool, std::string, std::string>;
    std::set<Change> expected;
    std::map<std::string, bool> state;
    std::vector<std::string> first_round_keys;
    for (std::size_t i = 0; i < log_lines.size(); ++i) {
        const Json::Value call = tool::parse_json_text(log_lines[i], "alarm log");
        const int round = static_cast<int>(i / kSignalsPerRound) + 1;
        const unsigned ordinal = static_cast<unsigned>(i % kSignalsPerRound) + 1;
        ASSERT_EQ(call["round"].asInt(), round) << i;
        ASSERT_EQ(call["ordinal"].asUInt(), ordinal) << i;
        const std::string key = call["key"].asString();
        if (round == 1)
            first_round_keys.push_back(key);
        else
            ASSERT_EQ(key, first_round_keys[ordinal - 1]) << "the same order every round";
        ASSERT_TRUE(call["id"].isString() && call["text"].isString() && call["state"].isBool());
        const bool on = call["state"].asBool();
        if (state[key] != on)
            expected.insert({round, key, on, call["id"].asString(), call["text"].asString()});
        state[key] = on;
    }

    std::set<Change> reported;
    for (const std::string& text : tooltest::lines_of(out)) {
        const Json::Value line = tool::parse_json_text(text, "output");
        if (!line.isMember("alarm")) continue;
        reported.insert({line["round"].asInt(), line["key"].asString(),
                         line["alarm"].asString() == "begins", line["id"].asString(),
                         line["text"].asString()});
    }
    EXPECT_EQ(reported, expected);
    unsigned begins = 0, ends = 0;
    for (const auto& change : reported) ++(std::get<2>(change) ? begins : ends);
    EXPECT_GT(begins, 0u);
    EXPECT_GT(ends, 0u);
}

// The stored records of one cabinet of the simulated line, oldest first.
std::vector<std::string> stored_records(const std::string& path, int data_id, int unit = 1) {
    std::vector<std::string> records;
    for (const tooltest::HistoryRow& row : tooltest::history_rows(path))
        if (row.data_id == data_id && row.endpoint == "simulated" && row.unit == unit)
            records.push_back(row.record);
    return records;
}

// A record file as `vova-host decode` prints it.
Json::Value decoded(const std::string& file, const TempDir& dir) {
    Child decode(VOVA_HOST_PROGRAM, {"decode", file}, dir / "decode.out", dir / "decode.err");
    const auto exit = decode.wait_for(kLimit);
    EXPECT_TRUE(exit && exit->code == 0) << decode.err();
    return tool::parse_json_text(decode.out(), "decoded");
}

void execute(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

// Each completed round is stored once, with its cabinet; the next run hands
// the newest record of its cabinet back to the device and says when it was
// stored, but neither stores it again nor writes it as a record file: it is
// no new reading. Another data id gets nothing back.
TEST(History, StoredRoundsAndTheNewestRestoredAtStartUp) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    run_host({"--simulate", "--rounds", "2", "--interval", "0", "--history", db, "--records",
              dir / "first"},
             dir, "first");
    const auto first = tooltest::record_files(dir / "first");
    ASSERT_EQ(first.size(), 2u);
    auto stored = stored_records(db, 5080);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], tooltest::read_text(first[0]));
    EXPECT_EQ(stored[1], tooltest::read_text(first[1]));

    std::string out;
    run_host({"--simulate", "--rounds", "1", "--interval", "0", "--history", db, "--records",
              dir / "second", "--format", "json"},
             dir, "second", &out);
    const auto second = tooltest::record_files(dir / "second");
    ASSERT_EQ(second.size(), 1u) << "the polled round only";
    Json::Value restored;
    for (const std::string& text : tooltest::lines_of(out)) {
        const Json::Value line = tool::parse_json_text(text, "output");
        if (line.isMember("restored")) restored = line;
    }
    ASSERT_TRUE(restored.isObject()) << out;
    EXPECT_EQ(restored["round"].asInt(), 0);
    EXPECT_EQ(restored["restored"]["saved_at"].asString().size(), 20u) << "2026-01-02T03:04:05Z";
    // A restored record completes a round as a polled one does, so the
    // device stamps it anew: compare everything but its time stamp.
    const auto unstamped = [](Json::Value record) {
        record.removeMember("time_stamp");
        return record;
    };
    const Json::Value newest = unstamped(decoded(first[1], dir));
    ASSERT_FALSE(unstamped(decoded(first[0], dir)) == newest)
        << "two rounds alike cannot show which came back";
    EXPECT_TRUE(unstamped(restored["record"]) == newest)
        << "start-up restored another record than the newest";
    stored = stored_records(db, 5080);
    ASSERT_EQ(stored.size(), 3u) << "the restored record is not stored again";
    EXPECT_EQ(stored[2], tooltest::read_text(second[0]));

    run_host({"--simulate", "--rounds", "1", "--interval", "0", "--data-id", "6001", "--history",
              db, "--records", dir / "other"},
             dir, "other", &out);
    EXPECT_EQ(out.find("restored"), std::string::npos) << out;
    EXPECT_EQ(tooltest::record_files(dir / "other").size(), 1u);
    stored = stored_records(db, 6001);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(tooltest::le32_at(stored[0], 0), 6001u);
    EXPECT_EQ(stored_records(db, 5080).size(), 3u);
}

// Rows are kept per cabinet: --history-keep trims only the cabinet polled,
// and another unit on the same line neither gets its records back nor
// loses any.
TEST(History, KeepTrimsOnlyTheCabinetPolled) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    run_host({"--simulate", "--unit", "2", "--rounds", "2", "--interval", "0", "--history", db},
             dir, "unit2");
    std::string out;
    run_host({"--simulate", "--rounds", "3", "--interval", "0", "--history", db, "--history-keep",
              "2", "--records", dir / "unit1"},
             dir, "unit1", &out);
    EXPECT_EQ(out.find("restored"), std::string::npos) << "unit 2's record is not unit 1's";
    const auto files = tooltest::record_files(dir / "unit1");
    ASSERT_EQ(files.size(), 3u);
    const auto kept = stored_records(db, 5080, 1);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], tooltest::read_text(files[1]));
    EXPECT_EQ(kept[1], tooltest::read_text(files[2]));
    EXPECT_EQ(stored_records(db, 5080, 2).size(), 2u);
}

// A database of the older table, without endpoint and unit, still opens:
// its rows stay, are no cabinet's to restore, and new rows carry theirs.
TEST(History, OlderTableIsBroughtUpToDateKeepingItsRows) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    execute(db,
            "CREATE TABLE history (id INTEGER PRIMARY KEY, data_id INTEGER NOT NULL,"
            " saved_at TEXT NOT NULL, record BLOB NOT NULL);"
            "INSERT INTO history (data_id, saved_at, record) VALUES"
            " (5080, '2026-01-01T00:00:00Z', zeroblob(5445)),"
            " (5080, '2026-01-01T00:00:01Z', zeroblob(5445));");
    std::string out;
    run_host({"--simulate", "--rounds", "1", "--interval", "0", "--history", db}, dir, "run", &out);
    EXPECT_EQ(out.find("restored"), std::string::npos) << out;
    const auto rows = tooltest::history_rows(db);
    ASSERT_EQ(rows.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(rows[i].endpoint, "");
        EXPECT_EQ(rows[i].record, std::string(tooltest::kRecordSize, '\0'));
    }
    EXPECT_EQ(rows[2].endpoint, "simulated");
    EXPECT_EQ(rows[2].unit, 1);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The keys whose signal calls are on in a one-round run of the simulated
// cabinet holding `scenario`, from its alarm log of every call.
std::set<std::string> keys_on(const std::string& scenario, const TempDir& dir,
                              const std::string& name) {
    run_host({"--simulate", "--scenario", scenario, "--rounds", "1", "--interval", "0",
              "--alarm-log", dir / (name + ".calls")},
             dir, name);
    std::set<std::string> on;
    for (const std::string& text : tooltest::lines_of(tooltest::read_text(dir / (name + ".calls")))) {
        const Json::Value call = tool::parse_json_text(text, "alarm log");
        if (call["state"].asBool()) on.insert(call["key"].asString());
    }
    return on;
}

// The alarm changes of alarm log or console lines, as (round, key, begins).
using Announced = std::set<std::tuple<int, std::string, bool>>;
Announced announced(const std::vector<std::string>& lines) {
    Announced changes;
    for (const std::string& text : lines) {
        const Json::Value line = tool::parse_json_text(text, "alarm line");
        if (!line.isMember("alarm")) continue;
        const bool fresh = changes
                               .insert({line["round"].asInt(), line["key"].asString(),
                                        line["alarm"].asString() == "begins"})
                               .second;
        EXPECT_TRUE(fresh) << "told twice: " << text;
    }
    return changes;
}

// A run stopped with SIGINT, as an operator or systemd stops it, then
// started again on the same history and alarm log (mode changes) with some
// alarms gone and others come: the restored record is where the alarms stood,
// so the new run tells only what changed since (an alarm on throughout is
// never said to begin a second time), and the console says the same as the
// log. The simulated cabinet holds its registers still, so that each run's
// alarms are those of its scenario, learnt from runs of their own.
TEST(Alarms, ARestartContinuesTheAlarmState) {
    TempDir dir;
    // Status bits of the input voltage, an input switch and the temperature.
    write_file(dir / "before.json", R"({"changes": false, "registers": {"651": 8, "659": 4}})");
    write_file(dir / "after.json", R"({"changes": false, "registers": {"651": 8, "661": 1}})");
    const std::set<std::string> before = keys_on(dir / "before.json", dir, "probe-before");
    const std::set<std::string> after = keys_on(dir / "after.json", dir, "probe-after");
    Announced expected_first, expected_second;
    unsigned kept = 0, ended = 0, begun = 0;
    for (const std::string& key : before) {
        expected_first.insert({1, key, true});
        if (after.count(key)) {
            ++kept;
        } else {
            expected_second.insert({1, key, false});
            ++ended;
        }
    }
    for (const std::string& key : after) {
        if (before.count(key)) continue;
        expected_second.insert({1, key, true});
        ++begun;
    }
    ASSERT_TRUE(kept > 0 && ended > 0 && begun > 0)
        << "the scenarios must keep an alarm on, end one and begin one: " << kept << ", "
        << ended << ", " << begun;

    const std::string log = dir / "alarms.jsonl";
    auto run_stopped = [&](const std::string& scenario, const std::string& name) {
        Child host(VOVA_HOST_PROGRAM,
                   {"--simulate", "--scenario", scenario, "--interval", "0", "--history",
                    dir / "history.sqlite", "--alarm-log", log, "--alarm-log-mode", "changes",
                    "--format", "json"},
                   dir / (name + ".out"), dir / (name + ".err"));
        const auto polled = [&] { return host.out().find("\"round\":2") != std::string::npos; };
        eventually([&] { return polled() || host.wait_for(0ms); }, kLimit);
        EXPECT_TRUE(polled()) << host.err();
        host.send(SIGINT);
        const auto exit = host.wait_for(kLimit);
        EXPECT_TRUE(exit && exit->code == 130) << host.err();
        return host.out();
    };
    run_stopped(dir / "before.json", "first");
    const auto first_lines = tooltest::lines_of(tooltest::read_text(log));
    EXPECT_EQ(announced(first_lines), expected_first);

    const std::string console = run_stopped(dir / "after.json", "second");
    ASSERT_NE(console.find("\"restored\""), std::string::npos) << console;
    const auto all_lines = tooltest::lines_of(tooltest::read_text(log));
    ASSERT_GE(all_lines.size(), first_lines.size());
    EXPECT_EQ(announced({all_lines.begin() + first_lines.size(), all_lines.end()}),
              expected_second);
    EXPECT_EQ(announced(tooltest::lines_of(console)), expected_second);
}

}  // namespace
