// A run killed at any moment (a power cut, the OOM killer, SIGKILL) never
// keeps the next one from starting: what it left half done (a history
// write SQLite must roll back, a record's temporary file) is mended at the
// next start, and every output stays whole.
//
// VOVA_CRASH_KILLS sets the crash loop's number of kills (default 3, a few
// seconds); scripts/crash-loop.sh runs it long. The loop's MQTT broker is
// the build machine's mosquitto, started on loopback by the test.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "history_rows.h"
#include "host_run.h"
#include "http_client.h"
#include "json_file.h"
#include "mqtt_broker.h"
#include "record_checks.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tooltest::Broker;
using tooltest::Child;
using tooltest::HostRun;
using tooltest::Received;
using tooltest::Subscriber;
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
std::string integrity(sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    std::string answer;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        answer = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    else
        answer = sqlite3_errmsg(db);
    sqlite3_finalize(query);
    return answer;
}

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        answer = integrity(db);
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

// An MQTT message as queued and as it arrives: its topic and payload.
struct Message {
    std::string topic;
    std::string payload;
    bool operator!=(const Message& other) const {
        return topic != other.topic || payload != other.payload;
    }
};
using Messages = std::map<int64_t, Message>;  // by seq

// Its topic and the start of its payload, for a failure's message.
std::string brief(const Message& message) {
    return message.topic + " " + message.payload.substr(0, 160) +
           (message.payload.size() > 160 ? "..." : "");
}

// The broker while a run writes its last rounds before it is killed:
// answering, hung (its connections held open, nothing acknowledged) or away
// (stopped); the writing kills take them in turn.
enum class BrokerAtKill { up, hung, away };
constexpr BrokerAtKill kBrokerTurns[] = {BrokerAtKill::away, BrokerAtKill::hung, BrokerAtKill::up};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The number a message carries in its payload, by which a consumer drops
// repeats.
int64_t seq_of(const std::string& payload) {
    return tool::parse_json_text(payload, "MQTT message")["seq"].asInt64();
}

// The messages a killed run left in its MQTT queue: a copy of the file and
// of its write-ahead log (or journal) as the kill left them, opened by
// SQLite, which recovers the copy as the next start recovers the file.
// `verdict`: PRAGMA integrity_check's answer on it.
Messages queued_at_kill(const TempDir& dir, const std::string& queue, std::string& verdict) {
    const std::string copy = dir / "queue-at-kill.sqlite";
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) fs::remove(copy + suffix);
    Messages queued;
    verdict = "ok";
    if (!fs::exists(queue)) return queued;  // killed before it made one
    for (const char* suffix : {"", "-wal", "-journal"})
        if (fs::exists(queue + suffix)) fs::copy_file(queue + suffix, copy + suffix);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        verdict = sqlite3_errmsg(db);
        sqlite3_close(db);
        return queued;
    }
    verdict = integrity(db);
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT seq, topic, payload FROM outbox", -1, &rows, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const int64_t seq = sqlite3_column_int64(rows, 0);
            Message message{reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)),
                            std::string(static_cast<const char*>(sqlite3_column_blob(rows, 2)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(rows, 2)))};
            EXPECT_EQ(seq_of(message.payload), seq) << "a queued message carries its own seq";
            queued.emplace(seq, std::move(message));
        }
    } else if (std::string(sqlite3_errmsg(db)) != "no such table: outbox") {
        verdict = sqlite3_errmsg(db);  // a file made up to its table is empty
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return queued;
}

// What arrived at a subscriber of every topic, taken in the order it came.
struct Arrivals {
    std::size_t taken = 0;        // of the subscriber's messages
    Messages first;               // the first of each seq
    std::size_t repeats = 0;      // a seq again with the same message
    std::vector<std::string> reused;  // a seq again with another message
    bool in_order = true;         // each new seq above the one before it
    int64_t last_new = 0;
    std::map<std::string, int64_t> newest;  // by topic, the highest seq

    void take(const std::vector<Received>& messages) {
        for (; taken < messages.size(); ++taken) {
            const Received& received = messages[taken];
            if (ends_with(received.topic, "/status")) continue;  // "online", "offline"
            const int64_t seq = seq_of(received.payload);
            const Message message{received.topic, received.payload};
            const auto [it, added] = first.emplace(seq, message);
            if (!added) {
                if (it->second != message)
                    reused.push_back(std::to_string(seq) + ": " + brief(it->second) + "\n" +
                                     brief(message));
                else
                    ++repeats;
                continue;
            }
            in_order = in_order && seq > last_new;
            last_new = seq;
            newest[received.topic] = std::max(newest[received.topic], seq);
        }
    }

    // The messages of `queued` that did not arrive: for a retained `latest`,
    // neither it nor a newer one on its topic (a queued `latest` not yet
    // sent is replaced by a newer one).
    std::vector<std::string> lost(const Messages& queued) const {
        std::vector<std::string> missing;
        for (const auto& [seq, message] : queued) {
            if (first.count(seq) != 0) continue;
            const auto replaced = newest.find(message.topic);
            if (ends_with(message.topic, "/latest") && replaced != newest.end() &&
                replaced->second > seq)
                continue;
            missing.push_back(std::to_string(seq) + " on " + message.topic);
        }
        return missing;
    }
};

// Every output on: records, alarm log, history, MQTT to a real broker and
// the live page; killed with SIGKILL at random moments (in its start as well
// as amid its writes, some while the broker is away or hangs, with messages
// waiting in the queue) several times. Each next start succeeds and, once it
// writes rounds, its page answers; records, logs and both databases stay
// whole. At the broker, watched through all the kills, no seq comes with two
// different messages, new messages come in the order queued, and every
// message queued at a kill arrives (or, a `latest`, is replaced by a newer
// one, as the gateway manual says).
TEST(CrashRecovery, KilledAtRandomMomentsEveryNextStartSucceeds) {
    const char* given = std::getenv("VOVA_CRASH_KILLS");
    const int kills = given != nullptr ? std::atoi(given) : 3;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    TempDir dir;
    // The broker keeps the subscriber's session and the messages for it
    // while it is stopped.
    Broker broker(dir, "broker", tooltest::free_port(),
                  "allow_anonymous true\npersistence true\npersistence_location " + (dir / "") +
                      "\nmax_queued_messages 0\n");
    ASSERT_TRUE(broker.ready()) << broker.log();
    Subscriber subscriber(broker.port(), "vova/#", "crash-watcher");
    ASSERT_TRUE(subscriber.subscribed());
    const int page = tooltest::free_port();

    const std::string records = dir / "records";
    const std::string history = dir / "history.sqlite";
    const std::string queue = dir / "queue.sqlite";
    const std::vector<std::string> outputs = {
        "--simulate", "--interval", "0", "--records", records, "--records-keep", "20",
        "--alarm-log", dir / "alarms.log", "--alarm-log-max-size", "256K", "--alarm-log-keep",
        "2", "--history", history, "--history-keep", "50", "--mqtt", broker.url(),
        "--mqtt-queue", queue, "--http", "127.0.0.1:" + std::to_string(page)};
    unsigned long long highest = 0;
    int journals_left = 0;
    int partial_lines_left = 0;
    int pages_answered = 0;
    Messages seen;    // every message met, queued at a kill or at the broker
    Messages queued;  // those queued when a run was killed
    const auto meet = [&seen](const Messages& messages, const std::string& where) {
        for (const auto& [seq, message] : messages) {
            const auto [first, added] = seen.emplace(seq, message);
            if (!added && first->second != message)
                ADD_FAILURE() << where << ": seq " << seq << " used for two messages:\n"
                              << brief(first->second) << "\n"
                              << brief(message);
        }
    };
    for (int kill = 0; kill < kills; ++kill) {
        const std::string when = "after kill " + std::to_string(kill + 1);
        Child host(VOVA_HOST_PROGRAM, outputs, dir / "out", dir / "err");
        // Every other kill comes at any moment from the start on (amid the
        // mending of the kill before it, too). The others come once rounds
        // are being written and the page answers, with the broker in turn
        // away, hung and up for the rounds before the kill: messages wait in
        // the queue unsent, sent and unacknowledged, or on their way.
        const BrokerAtKill broker_at_kill = kill % 2 == 1 ? BrokerAtKill::up
                                                          : kBrokerTurns[kill / 2 % 3];
        if (kill % 2 == 0) {
            const auto published = [&] {
                return lines_with(host.out(), ": published data id").size();
            };
            ASSERT_TRUE(tooltest::eventually([&] { return published() > 0 || !host.running(); },
                                             kLimit));
            ASSERT_TRUE(tooltest::eventually(
                [&] {
                    const auto answer = tooltest::http_get(page, "/metrics");
                    return answer.status == 200 &&
                           answer.body.find("vova_mqtt_messages_queued") != std::string::npos;
                },
                kLimit))
                << "start " << kill + 1 << ": the page does not answer";
            ++pages_answered;
            if (broker_at_kill == BrokerAtKill::hung) broker.pause();
            if (broker_at_kill == BrokerAtKill::away) broker.stop();
            // A whole round more, whose messages the broker does not take.
            const std::size_t before = published();
            ASSERT_TRUE(tooltest::eventually([&] { return published() >= before + 2; }, kLimit));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        ASSERT_FALSE(host.wait_for(0ms)) << "the start after " << kill << " kills ended: " << host.err();
        host.send(SIGKILL);
        ASSERT_TRUE(host.wait_for(kLimit));
        if (broker_at_kill == BrokerAtKill::hung) broker.resume();
        if (broker_at_kill == BrokerAtKill::away) {
            broker.start();
            ASSERT_TRUE(broker.ready()) << broker.log();
        }
        // Nothing but the mending of the crash before it is a problem (and
        // the broker's going away, when it did).
        for (const std::string& line : lines_of(host.err()))
            EXPECT_TRUE(line.find(": rolled back") != std::string::npos ||
                        line.find("a line left partial by a crash, taken out") !=
                            std::string::npos ||
                        line.find(" MQTT messages queued in " + queue +
                                  " from an earlier run are sent first") != std::string::npos ||
                        (broker_at_kill == BrokerAtKill::away &&
                         line == "vova-host: MQTT connection to 127.0.0.1:" +
                                     std::to_string(broker.port()) + " lost; messages are queued"))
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
        std::string verdict;
        const Messages left = queued_at_kill(dir, queue, verdict);
        EXPECT_EQ(verdict, "ok") << when << ": the MQTT queue";
        meet(left, when + ", in the MQTT queue");
        queued.insert(left.begin(), left.end());
    }
    RecordProperty("hot_journals_left", journals_left);
    RecordProperty("partial_alarm_lines_left", partial_lines_left);
    RecordProperty("pages_answered", pages_answered);
    RecordProperty("mqtt_queued_at_kills", static_cast<int>(queued.size()));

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

    // The last run sent all that was queued, dropping none.
    const std::size_t figures = run.out.find("; MQTT ");
    ASSERT_NE(figures, std::string::npos) << run.out;
    unsigned sent = 0, left = 1, dropped = 1;
    ASSERT_EQ(std::sscanf(run.out.c_str() + figures,
                          "; MQTT %u messages sent, %u queued, %u dropped", &sent, &left, &dropped),
              3)
        << run.out;
    EXPECT_EQ(left, 0u) << run.err;
    EXPECT_EQ(dropped, 0u) << run.err;
    EXPECT_EQ(integrity(queue), "ok");

    // At the broker: every message queued at a kill, once it arrived.
    Arrivals arrivals;
    subscriber.wait_until(
        [&](const std::vector<Received>& messages) {
            arrivals.take(messages);
            return arrivals.lost(queued).empty();
        },
        30s);
    const std::vector<std::string> lost = arrivals.lost(queued);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of the " << queued.size()
                              << " messages queued at the kills never arrived, e.g. "
                              << (lost.empty() ? "" : lost.front());
    EXPECT_TRUE(arrivals.reused.empty())
        << "at the broker, a seq came again with another message:\n"
        << (arrivals.reused.empty() ? "" : arrivals.reused.front());
    meet(arrivals.first, "at the broker");
    EXPECT_TRUE(arrivals.in_order) << "a new message arrived after a newer one";
    RecordProperty("mqtt_repeats", static_cast<int>(arrivals.repeats));
}

}  // namespace
