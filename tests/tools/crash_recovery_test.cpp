// A run killed at any moment (a power cut, the OOM killer, SIGKILL) never
// keeps the next one from starting: what it left half done (a history
// write SQLite must roll back, a record's temporary file) is mended at the
// next start, and every output stays whole.
//
// VOVA_CRASH_KILLS sets the crash loop's number of kills (default 3, a few
// seconds); scripts/crash-loop.sh runs it long.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "history_rows.h"
#include "host_run.h"
#include "record_checks.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tooltest::Child;
using tooltest::HostRun;
using tooltest::TempDir;
using tooltest::run_host;
using tooltest::lines_of;
using tooltest::lines_with;

constexpr auto kLimit = 120s;
constexpr std::size_t kRecordSize = 5445;

// Runs a writer in a child process that begins a transaction, writes more
// rows than its page cache holds (so that the database file itself is
// changed under a journal) and is killed before it commits: what a crash
// in the middle of a history write leaves.
void kill_a_writer_mid_transaction(const std::string& path) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(3);
        sqlite3_exec(db, "PRAGMA cache_size=2", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
        for (int i = 0; i < 200; ++i)
            if (sqlite3_exec(db,
                             "INSERT INTO history (data_id, endpoint, unit, saved_at, record)"
                             " VALUES (5080, 'simulated', 1, '2000-01-01T00:00:00Z', zeroblob(5445))",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(5);
        raise(SIGKILL);
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer did not get to its kill: status " << status;
}

// What SQLite answers a reader of the database: the extended result code of
// a first query (SQLITE_READONLY_ROLLBACK while a hot journal waits).
int reader_result(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const int result = sqlite3_extended_errcode(db);
    sqlite3_close(db);
    return result;
}

// PRAGMA integrity_check's first answer ("ok" for a whole database).
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        answer = "cannot ask";
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        else
            answer = sqlite3_errmsg(db);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return answer;
}

// The number in a record file's name (vova-NNN.rec).
unsigned long long record_number(const std::string& path) {
    const std::string name = fs::path(path).stem().string();
    return std::stoull(name.substr(name.find('-') + 1));
}

// Every line of the alarm log and its rotated files is whole: one JSON
// object ended by a newline, never a piece of one. Just after a kill the
// log being written may end in part of a line (the next start takes it
// out): `killed` allows that, and counts it in `partial`.
void expect_whole_alarm_logs(const TempDir& dir, const std::string& when, bool killed = false,
                             int* partial = nullptr) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("alarms.log", 0) != 0) continue;
        std::string text = tooltest::read_text(entry.path().string());
        if (killed && name == "alarms.log" && !text.empty() && text.back() != '\n') {
            text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
            if (partial != nullptr) ++*partial;
        }
        if (text.empty()) continue;
        EXPECT_EQ(text.back(), '\n') << when << ": " << name << " ends in a partial line";
        for (const std::string& line : lines_of(text))
            if (line.empty() || line.front() != '{' || line.back() != '}') {
                ADD_FAILURE() << when << ": " << name << " holds a broken line: " << line;
                break;
            }
    }
}

// A history database that a writer killed mid-transaction left with a hot
// journal is rolled back by the next run, which restores the last stored
// record and stores on; `check` says what it found and leaves it alone.
TEST(CrashRecovery, HotJournalInTheHistoryIsRolledBackAtStart) {
    TempDir dir;
    const std::string history = dir / "history.sqlite";
    const std::string journal = history + "-journal";
    HostRun run = run_host(
        dir, "fill", {"--simulate", "--rounds", "2", "--interval", "0", "--history", history});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(tooltest::history_rows(history).size(), 2u);

    kill_a_writer_mid_transaction(history);
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_EQ(reader_result(history), SQLITE_READONLY_ROLLBACK) << "the journal is not hot";

    const std::string found = "--history " + history +
                              ": a write left unfinished by a crash (hot journal " + journal + ")";
    run = run_host(dir, "check", {"check", "--simulate", "--history", history});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(lines_with(run.out, "history: "),
              std::vector<std::string>{"history: " + found + "; a run rolls it back at its start"})
        << run.out;
    EXPECT_TRUE(fs::exists(journal)) << "check changed the database";

    run = run_host(dir, "restart",
                   {"--simulate", "--rounds", "1", "--interval", "0", "--history", history});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(lines_of(run.err), std::vector<std::string>{"vova-host: " + found + ": rolled back"});
    EXPECT_EQ(lines_with(run.out, "round 0: restored the record stored at").size(), 1u) << run.out;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(integrity(history), "ok");
    // The two rows before the crash and the new round's; none of the
    // unfinished write's 200.
    const auto rows = tooltest::history_rows(history);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row.record.size(), kRecordSize);
}

// An alarm log that a kill cut short in the middle of a line (a large
// write is cut between pages) loses that partial line at the next start,
// told once; whole lines before it are kept as they were.
TEST(CrashRecovery, APartialAlarmLogLineIsTakenOutAtStart) {
    const std::string whole = "{\"round\":1,\"ordinal\":1}\n{\"round\":1,\"ordinal\":2}\n";
    const struct {
        const char* what;
        std::string before;  // the log as the killed run left it
        std::string kept;    // what the next start keeps of it
    } cases[] = {
        {"whole lines and part of one", whole + "{\"round\":2,\"ordi", whole},
        {"part of a first line only", "{\"round\":1,\"ord", ""},
        {"whole lines only", whole, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string log = dir / "alarms.log";
        std::ofstream(log, std::ios::binary) << c.before;
        const HostRun run = run_host(
            dir, "run", {"--simulate", "--rounds", "1", "--interval", "0", "--alarm-log", log});
        EXPECT_EQ(run.code, 0) << run.err;
        const std::size_t cut = c.before.size() - c.kept.size();
        if (cut == 0)
            EXPECT_EQ(run.err, "");
        else
            EXPECT_EQ(lines_of(run.err), std::vector<std::string>{
                                         "vova-host: --alarm-log " + log + ": the last " +
                                         std::to_string(cut) +
                                         " bytes, a line left partial by a crash, taken out"});
        const std::string after = tooltest::read_text(log);
        EXPECT_EQ(after.substr(0, c.kept.size()), c.kept);
        EXPECT_EQ(lines_of(after.substr(c.kept.size())).size(), 812u) << "one round's calls";
        expect_whole_alarm_logs(dir, "after the start");
    }
}

// Records, alarm log and history on, killed with SIGKILL at random moments
// (in its start as well as amid its writes) several times: each next start
// succeeds, and records, logs and the database stay whole.
TEST(CrashRecovery, KilledAtRandomMomentsEveryNextStartSucceeds) {
    const char* given = std::getenv("VOVA_CRASH_KILLS");
    const int kills = given != nullptr ? std::atoi(given) : 3;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    TempDir dir;
    const std::string records = dir / "records";
    const std::string history = dir / "history.sqlite";
    const std::vector<std::string> outputs = {
        "--simulate", "--interval", "0", "--records", records, "--records-keep", "20",
        "--alarm-log", dir / "alarms.log", "--alarm-log-max-size", "256K", "--alarm-log-keep",
        "2", "--history", history, "--history-keep", "50"};
    unsigned long long highest = 0;
    int journals_left = 0;
    int partial_lines_left = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const std::string when = "after kill " + std::to_string(kill + 1);
        Child host(VOVA_HOST_PROGRAM, outputs, dir / "out", dir / "err");
        // Half the kills come at any moment from the start on, the others
        // once rounds are being written.
        if (random() % 2 == 0) {
            ASSERT_TRUE(tooltest::eventually(
                [&] { return !lines_with(host.out(), ": published data id").empty() || !host.running(); },
                kLimit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        ASSERT_FALSE(host.wait_for(0ms)) << "the start after " << kill << " kills ended: " << host.err();
        host.send(SIGKILL);
        ASSERT_TRUE(host.wait_for(kLimit));
        // Nothing but the mending of the crash before it is a problem.
        for (const std::string& line : lines_of(host.err()))
            EXPECT_TRUE(line.find(": rolled back") != std::string::npos ||
                        line.find("a line left partial by a crash, taken out") != std::string::npos)
                << when << ": " << line;
        journals_left += fs::exists(history + "-journal") ? 1 : 0;

        const auto files = tooltest::record_files(records);
        for (const std::string& file : files)
            EXPECT_EQ(fs::file_size(file), kRecordSize) << when << ": " << file;
        if (!files.empty()) {
            EXPECT_GE(record_number(files.back()), highest) << when;
            highest = record_number(files.back());
        }
        expect_whole_alarm_logs(dir, when, true, &partial_lines_left);
    }
    RecordProperty("hot_journals_left", journals_left);
    RecordProperty("partial_alarm_lines_left", partial_lines_left);

    // The start after the last kill, run to its end.
    const HostRun run = run_host(dir, "last", [&] {
        auto args = outputs;
        args.insert(args.end(), {"--rounds", "3"});
        return args;
    }());
    ASSERT_EQ(run.code, 0) << run.err;
    const auto files = tooltest::record_files(records);
    ASSERT_FALSE(files.empty());
    EXPECT_GT(record_number(files.back()), highest) << "not numbered on";
    // Kept files are the newest, numbered one after another.
    for (std::size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(record_number(files[i]), record_number(files[i - 1]) + 1) << files[i];
    // No temporary file is left: the records and the folder's lock only.
    for (const auto& entry : fs::directory_iterator(records))
        EXPECT_TRUE(entry.path().extension() == ".rec" ||
                    entry.path().filename() == ".vova-host.lock")
            << "left over: " << entry.path();
    expect_whole_alarm_logs(dir, "at the end");
    EXPECT_FALSE(fs::exists(history + "-journal"));
    EXPECT_EQ(integrity(history), "ok");
    for (const auto& row : tooltest::history_rows(history)) EXPECT_EQ(row.record.size(), kRecordSize);
}

}  // namespace
