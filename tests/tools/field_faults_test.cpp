// vova-host as a field engineer meets it: cabinets that cannot be reached,
// a second run on the same files, restarts, full disks and a locked
// database. Each run ends when it should, says in its exit status what
// failed, and never overwrites, truncates or half-writes what it wrote.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "json_file.h"
#include "record_checks.h"
#include "expected_record.h"
#include "history_rows.h"
#include "stop_signal.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;
using tooltest::lines_with;

constexpr auto kLimit = 120s;
constexpr unsigned kSignalsPerRound = 812;

bool emulated() { return !tooltest::launcher().empty(); }

Json::Value statistics_of(const std::string& out) {
    for (const std::string& text : tooltest::lines_of(out)) {
        const Json::Value line = tool::parse_json_text(text, "a line of standard output");
        if (line.isMember("statistics")) return line["statistics"];
    }
    return Json::Value();
}

// Every file is a whole record and no temporary file is left beside them.
void expect_whole_record_files(const std::string& directory) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name == ".vova-host.lock") continue;
        EXPECT_EQ(entry.path().extension(), ".rec") << name << " left behind";
        EXPECT_EQ(std::filesystem::file_size(entry.path()), tooltest::kRecordSize) << name;
    }
}

// Runs that cannot succeed end by themselves with status 1: rounds are
// counted whether they completed or not, and --max-failures ends a run whose
// cabinet stays away. (Faults no retrying mends, found at the start, are bad
// input: start_faults_test.)
TEST(Field, RunsThatCannotSucceedEndWithStatusOne) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;  // once on standard error
    } cases[] = {
        {"nothing listening, --rounds 2",
         {"--tcp", "127.0.0.1:1", "--rounds", "2", "--interval", "0.2"},
         "round 2 failed: read 44 at 100: cannot connect: Connection refused"},
        {"nothing listening, --max-failures 3",
         {"--tcp", "127.0.0.1:1", "--max-failures", "3", "--interval", "0"},
         "vova-host: 3 rounds in a row failed; giving up (--max-failures 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Child host(VOVA_HOST_PROGRAM, c.args, dir / "out", dir / "err");
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->code, 1) << host.err();
        EXPECT_EQ(lines_with(host.err(), c.says).size(), 1u) << host.err();
        EXPECT_EQ(lines_with(host.out(), "statistics: 0 rounds completed, ").size(), 1u)
            << host.out();
    }
}

// SIGINT and SIGTERM on a run that never reached its cabinet: the
// statistics say what failed and the status is 128 + the signal.
TEST(Field, StoppedRunsSayWhatFailed) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(status);
        TempDir dir;
        Child host(VOVA_HOST_PROGRAM,
                   {"--tcp", "127.0.0.1:1", "--interval", "0.1", "--format", "json"}, dir / "out",
                   dir / "err");
        ASSERT_TRUE(tooltest::eventually(
            [&] { return host.out().find("\"failed\"") != std::string::npos; }, kLimit));
        host.send(signal);
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->code, status);
        const Json::Value stats = statistics_of(host.out());
        EXPECT_EQ(stats["rounds"].asInt(), 0);
        EXPECT_GE(stats["rounds_failed"].asInt(), 1);
        EXPECT_EQ(stats["rounds_failed"].asUInt(), lines_with(host.out(), "\"failed\"").size());
    }
}

// A second run on any output of a running one is refused before it writes
// anything, naming the held file and its holder; the first run's outputs
// stay whole, and a restart on the same alarm log appends to it.
TEST(Field, OneWriterPerOutputAndNothingOverwritten) {
    TempDir dir;
    const std::string records = dir / "records";
    const std::string log = dir / "alarms.jsonl";
    const std::string db = dir / "history.sqlite";
    Child first(VOVA_HOST_PROGRAM,
                {"--simulate", "--interval", "0.1", "--records", records, "--alarm-log", log,
                 "--history", db},
                dir / "first.out", dir / "first.err");
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            return tooltest::record_files(records).size() >= 2 &&
                   !tooltest::read_text(log).empty();
        },
        kLimit));
    const std::string records_link = dir / "records-link";
    const std::string log_link = dir / "alarms-link.jsonl";
    const std::string db_link = dir / "history-link.sqlite";
    std::filesystem::create_directory_symlink(records, records_link);
    std::filesystem::create_symlink(log, log_link);
    std::filesystem::create_symlink(db, db_link);

    const struct {
        const char* option;
        std::string path;
        std::string held;  // the file the refusal names
        bool names_holder;
    } outputs[] = {
        {"--records", records, records + "/.vova-host.lock", true},
        {"--alarm-log", log, log, false},
        {"--history", db, db + ".lock", true},
        // Links lead to the same locks: a lock goes by the file, not its name.
        {"--records", records_link, records_link + "/.vova-host.lock", true},
        {"--alarm-log", log_link, log_link, false},
        {"--history", db_link, db + ".lock", true},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.option);
        const std::string log_before = tooltest::read_text(log);
        Child second(VOVA_HOST_PROGRAM, {"--simulate", "--rounds", "1", o.option, o.path},
                     dir / "second.out", dir / "second.err");
        const auto exit = second.wait_for(kLimit);
        ASSERT_TRUE(exit);
        EXPECT_EQ(tooltest::read_text(log).compare(0, log_before.size(), log_before), 0)
            << "the refused run truncated the alarm log";
        EXPECT_EQ(exit->code, 2);
        const auto lines = tooltest::lines_of(second.err());
        ASSERT_EQ(lines.size(), 1u) << second.err();
        EXPECT_NE(lines[0].find("in use by another run: " + o.held + " is locked"),
                  std::string::npos)
            << lines[0];
        if (o.names_holder) {
            EXPECT_NE(lines[0].find("by process "), std::string::npos) << lines[0];
        }
        EXPECT_EQ(second.out(), "");
    }

    first.send(SIGTERM);
    const auto exit = first.wait_for(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 143);
    const auto files = tooltest::record_files(records);
    expect_whole_record_files(records);
    ASSERT_GE(files.size(), 2u);
    Child decode(VOVA_HOST_PROGRAM, {"decode", files.back()}, dir / "decode.out",
                 dir / "decode.err");
    const auto decoded = decode.wait_for(kLimit);
    ASSERT_TRUE(decoded && decoded->code == 0) << decode.err();
    EXPECT_EQ(tool::parse_json_text(decode.out(), "decoded")["data_id"].asInt(), 5080)
        << "the last record written before the stop is whole";
    const std::size_t first_lines = tooltest::lines_of(tooltest::read_text(log)).size();
    ASSERT_GT(first_lines, 0u) << "the first run's alarm log was emptied";
    EXPECT_EQ(first_lines % kSignalsPerRound, 0u) << "whole rounds only";

    // A restart continues the records after the last one, appends to the log
    // and removes the temporary file a killed run left.
    const std::string leftover = records + "/.vova-k1LLed.tmp";
    std::ofstream(leftover) << "half a record";
    Child again(VOVA_HOST_PROGRAM,
                {"--simulate", "--rounds", "1", "--interval", "0", "--records", records,
                 "--alarm-log", log},
                dir / "again.out", dir / "again.err");
    const auto again_exit = again.wait_for(kLimit);
    ASSERT_TRUE(again_exit);
    EXPECT_EQ(again_exit->code, 0) << again.err();
    const auto after = tooltest::record_files(records);
    ASSERT_EQ(after.size(), files.size() + 1);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(after[i], files[i]);
    EXPECT_FALSE(std::filesystem::exists(leftover)) << "a killed run's temporary file was left";
    expect_whole_record_files(records);
    const auto log_lines = tooltest::lines_of(tooltest::read_text(log));
    ASSERT_EQ(log_lines.size(), first_lines + kSignalsPerRound);
    for (const std::size_t i : {std::size_t{0}, first_lines - 1, first_lines, log_lines.size() - 1}) {
        const Json::Value line = tool::parse_json_text(log_lines[i], "alarm log");
        EXPECT_EQ(line["round"].asInt(), i < first_lines ? static_cast<int>(i / kSignalsPerRound) + 1 : 1)
            << i;
        const std::string time = line["time"].asString();
        EXPECT_EQ(time.size(), 24u) << time;  // 2026-12-15T08:55:25.123Z
        EXPECT_EQ(time.substr(10, 1) + time.substr(23), "TZ") << time;
    }
}

// Outputs that cannot be written: each failure is told on standard error
// and counted, the run goes on and ends with status 1, and nothing partial
// is left: the record files and history rows that were written are whole.
// The full-disk rows need a tmpfs to fill; where none can be mounted they
// are skipped, and the test says so.
TEST(Field, StorageFaultsAreCountedAndLeaveNothingPartial) {
    TempDir dir;
    const std::string small = dir / "small";
    std::filesystem::create_directory(small);
    // A fresh 64 KiB file system for each case that fills one.
    const auto fresh_small_disk = [&] {
        umount(small.c_str());
        return mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    };
    const bool mounted = fresh_small_disk();
    const struct {
        const char* name;
        int rounds;
        std::vector<std::string> args;
        bool needs_small_disk;
        const char* counter;  // in writes_failed
        const char* says;
        bool out_to_full;
    } cases[] = {
        {"records on a full disk",
         14,
         {"--records", small + "/records"},
         true,
         "records",
         "cannot write a record in ",
         false},
        {"history on a full disk",
         14,
         {"--history", small + "/history.sqlite", "--records", dir / "records"},
         true,
         "history",
         "cannot store a record",
         false},
        {"alarm log on a full disk",
         2,
         {"--alarm-log", small + "/alarms.jsonl"},
         true,
         "alarm_log",
         "alarms.jsonl: No space left on device",
         false},
        {"alarm log on /dev/full",
         2,
         {"--alarm-log", "/dev/full"},
         false,
         "alarm_log",
         "cannot write /dev/full: No space left on device",
         false},
        {"standard output on /dev/full", 1, {}, false, "output", "cannot write standard output", true},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_small_disk && !(mounted && fresh_small_disk())) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
            continue;
        }
        std::vector<std::string> args = {"--simulate", "--interval", "0", "--format", "json",
                                         "--rounds", std::to_string(c.rounds)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child host(VOVA_HOST_PROGRAM, args, c.out_to_full ? "/dev/full" : dir / "out",
                   dir / "err");
        const auto exit = host.wait_for(kLimit);
        ASSERT_TRUE(exit) << "still running";
        EXPECT_EQ(exit->code, 1) << host.err();
        const auto told = lines_with(host.err(), c.says);
        EXPECT_GE(told.size(), 1u) << host.err();
        if (c.out_to_full) continue;
        const Json::Value stats = statistics_of(host.out());
        EXPECT_EQ(stats["writes_failed"][c.counter].asUInt(), told.size()) << "each one told";
        EXPECT_EQ(stats["rounds"].asInt() + stats["rounds_failed"].asInt(), c.rounds)
            << "polling went on";
        if (std::string(c.counter) == "records") {
            expect_whole_record_files(small + "/records");
            EXPECT_EQ(tooltest::record_files(small + "/records").size() + told.size(),
                      static_cast<std::size_t>(c.rounds));
        }
        if (std::string(c.counter) == "alarm_log" && c.needs_small_disk) {
            const std::string log = tooltest::read_text(small + "/alarms.jsonl");
            EXPECT_TRUE(log.empty() || log.back() == '\n') << "no partial line";
            EXPECT_EQ(tooltest::lines_of(log).size() % kSignalsPerRound, 0u) << "whole rounds";
        }
        if (std::string(c.counter) == "history") {
            const auto rows = tooltest::history_rows(small + "/history.sqlite");
            // The rows stored are the records published, in order, less the failed ones.
            const auto published = tooltest::record_files(dir / "records");
            EXPECT_EQ(rows.size() + told.size(), published.size());
            std::size_t next = 0;
            for (const tooltest::HistoryRow& row : rows) {
                while (next < published.size() &&
                       tooltest::read_text(published[next]) != row.record)
                    ++next;
                EXPECT_LT(next++, published.size()) << "a row that is no published record";
            }
        }
    }
    if (mounted) umount(small.c_str());
    if (!skipped.empty()) GTEST_SKIP() << "no tmpfs could be mounted to fill: not run: " << skipped;
}

// A record is synced before it gets its name: on a disk whose fsync fails,
// no record file appears, and each failure is told and counted.
TEST(Field, RecordNamedOnlyAfterItIsSynced) {
    if (emulated()) GTEST_SKIP() << "a preloaded library reaches only a program run natively";
    TempDir dir;
    const std::string records = dir / "records";
    setenv("LD_PRELOAD", VOVA_FAILING_FSYNC, 1);
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--rounds", "2", "--interval", "0", "--format", "json", "--records",
                records},
               dir / "out", dir / "err");
    unsetenv("LD_PRELOAD");
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 1) << host.err();
    EXPECT_EQ(tooltest::record_files(records), std::vector<std::string>())
        << "a record was named without a good fsync first";
    const auto told = lines_with(host.err(), "cannot write a record in " + records +
                                                 ": Input/output error");
    EXPECT_EQ(told.size(), 2u) << host.err();
    EXPECT_EQ(statistics_of(host.out())["writes_failed"]["records"].asUInt(), 2u);
    expect_whole_record_files(records);
}

// Holds the history database from another program (an open write
// transaction) until released.
struct HeldDatabase {
    sqlite3* holder = nullptr;
    explicit HeldDatabase(const std::string& db) {
        sqlite3_open(db.c_str(), &holder);
        sqlite3_busy_timeout(holder, 10000);
        if (sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(holder);
    }
    void release() {
        if (holder == nullptr) return;
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
    }
    ~HeldDatabase() { release(); }
};

// Another program holding the history database delays the history alone:
// the rounds go on at their pace, their records wait, told once when the
// wait begins and once when it ends, and every one is stored once the
// database is free; nothing is lost, status 0.
TEST(Field, HeldHistoryDatabaseDelaysOnlyTheHistory) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    const std::string records = dir / "records";
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--rounds", "12", "--interval", "0.3", "--history", db, "--records",
                records, "--format", "json"},
               dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return tooltest::record_files(records).size() >= 1; }, kLimit));
    HeldDatabase held(db);
    const bool told = tooltest::eventually(
        [&] { return host.err().find("the records wait for it") != std::string::npos; }, kLimit);
    const std::size_t while_held = tooltest::record_files(records).size();
    std::this_thread::sleep_for(1s);
    const std::size_t a_second_later = tooltest::record_files(records).size();
    held.release();
    ASSERT_TRUE(told) << host.err();
    EXPECT_GE(a_second_later, while_held + 2) << "the rounds waited for the database";

    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0) << host.err();
    EXPECT_EQ(lines_with(host.err(), "database is locked; the records wait for it").size(), 1u)
        << host.err();
    EXPECT_EQ(lines_with(host.err(), "is free again after").size(), 1u) << host.err();
    const Json::Value stats = statistics_of(host.out());
    EXPECT_EQ(stats["writes_failed"]["history"].asUInt(), 0u);
    EXPECT_EQ(stats["rounds"].asUInt(), 12u);
    EXPECT_LT(stats["round_ms_max"].asDouble(), 2000.0)
        << "a round's time took in the store's wait of the busy timeout (2 s)";
    EXPECT_EQ(tooltest::history_rows(db).size(), 12u) << "one row per reading stored";
}

// A run that ends while the database is still held gives up what waits
// after the store's busy timeout: each record lost is told, counted as a
// failed history write, and the status is 1.
TEST(Field, RecordsStillWaitingWhenTheRunEndsAreLostWrites) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    const std::string records = dir / "records";
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--rounds", "6", "--interval", "0.3", "--history", db, "--records",
                records, "--format", "json"},
               dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return tooltest::record_files(records).size() >= 1; }, kLimit));
    HeldDatabase held(db);
    const auto exit = host.wait_for(kLimit);
    held.release();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1) << host.err();
    const Json::Value stats = statistics_of(host.out());
    EXPECT_EQ(stats["rounds"].asUInt(), 6u);
    const unsigned lost = stats["writes_failed"]["history"].asUInt();
    EXPECT_GE(lost, 4u) << "the rounds after the database was taken" << host.err();
    EXPECT_EQ(lines_with(host.err(), "is lost: --history " + db +
                                         ": cannot store a record: database is locked")
                  .size(),
              lost)
        << host.err();
    EXPECT_EQ(tooltest::history_rows(db).size() + lost, 6u) << "each round's record stored or counted lost";
}

// The first stop signal asks the run to end (it goes on to print its
// statistics); a second one ends the process at once with 128 + its number.
// Outputs are made with the mode the process's umask gives any new file, so
// that a service's group (the unit's UMask=0027) can read its records as it
// reads its log and database.
TEST(Field, OutputFilesTakeTheirModeFromTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const mode_t before = umask(mask);
        Child run(VOVA_HOST_PROGRAM,
                  {"--simulate", "--rounds", "1", "--interval", "0", "--records", dir / "records",
                   "--alarm-log", dir / "alarms.jsonl", "--history", dir / "history.sqlite"},
                  dir / "out", dir / "err");
        umask(before);
        const auto exit = run.wait_for(kLimit);
        ASSERT_TRUE(exit && exit->code == 0) << run.err();
        const auto records = tooltest::record_files(dir / "records");
        ASSERT_EQ(records.size(), 1u);
        for (const std::string& file :
             {records[0], dir / "alarms.jsonl", dir / "history.sqlite"}) {
            struct stat status {};
            ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
            EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask) << file;
        }
    }
}

TEST(StopSignals, FirstAsksSecondEndsAtOnce) {
    const struct {
        int first;
        int second;  // 0: none
        int status;  // the process's exit status
    } cases[] = {
        {SIGINT, 0, 7},  // 7: the process went on and saw the stop asked for
        {SIGTERM, 0, 7},
        {SIGINT, SIGINT, 130},
        {SIGINT, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tool::catch_stop_signals();
            raise(c.first);
            if (c.second != 0) raise(c.second);
            _exit(tool::stop_requested() && tool::stop_signal_number() == c.first ? 7 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

}  // namespace
