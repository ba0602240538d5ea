// What the host keeps of a run: the alarm state (begin and end printed as
// the signal calls say), the alarm log with every call, and the history in
// SQLite, whose newest record the device gets back at start-up.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "expected_record.h"
#include "json_file.h"
#include "record_checks.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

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

// Rows of the history table for a data id, oldest first.
std::vector<std::string> stored_records(const std::string& path, int data_id) {
    std::vector<std::string> records;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return records;
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT record FROM history WHERE data_id = ? ORDER BY id", -1, &query,
                       nullptr);
    sqlite3_bind_int(query, 1, data_id);
    while (sqlite3_step(query) == SQLITE_ROW)
        records.emplace_back(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return records;
}

// Each completed round is stored once; the next run hands the newest record
// of its data id back to the device, which publishes it again as round 0
// with a fresh time stamp, and stores it again; another data id gets nothing.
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
              dir / "second"},
             dir, "second", &out);
    const auto second = tooltest::record_files(dir / "second");
    ASSERT_EQ(second.size(), 2u) << "the restored record and one polled round";
    EXPECT_EQ(tooltest::read_text(second[0]).substr(0, tooltest::kStampOffset),
              tooltest::read_text(first[1]).substr(0, tooltest::kStampOffset));
    EXPECT_NE(out.find("round 0: published data id 5080"), std::string::npos) << out;
    EXPECT_NE(out.find("restored from history"), std::string::npos) << out;
    EXPECT_EQ(stored_records(db, 5080).size(), 4u);

    run_host({"--simulate", "--rounds", "1", "--interval", "0", "--data-id", "6001", "--history",
              db, "--records", dir / "other"},
             dir, "other");
    EXPECT_EQ(tooltest::record_files(dir / "other").size(), 1u);
    stored = stored_records(db, 6001);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(tooltest::le32_at(stored[0], 0), 6001u);
    EXPECT_EQ(stored_records(db, 5080).size(), 4u);
}

}  // namespace
