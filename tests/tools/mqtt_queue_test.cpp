// The upstream queue file in process, on a real SQLite file: order, the
// bound, the newest-record message that replaces its predecessor, what a
// second run finds, a file held by another vova-host; and the broker URL
// and topic level rules.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_queue.h"
#include "child_process.h"
#include "temp_dir.h"

namespace {

using tooltest::TempDir;
using vh::MessageQueue;
using vh::NewMessage;
using vh::QueuedMessage;

NewMessage message(const std::string& topic, int round, bool supersedes = false) {
    return {topic, supersedes, round,
            [topic, round](int64_t) { return topic + " " + std::to_string(round); },
            supersedes};
}

std::vector<std::string> payloads(const std::vector<QueuedMessage>& messages) {
    std::vector<std::string> texts;
    for (const QueuedMessage& m : messages) texts.push_back(m.payload);
    return texts;
}

std::vector<int64_t> numbers(const std::vector<QueuedMessage>& messages) {
    std::vector<int64_t> seqs;
    for (const QueuedMessage& m : messages) seqs.push_back(m.seq);
    return seqs;
}

int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Messages come back oldest first with their fields, numbered one after
// another in the order queued; only acknowledged ones leave; a handed-out
// cursor skips the rest.
TEST(MqttQueue, OldestFirstAndRemovedOnlyWhenAcknowledged) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 100);
    EXPECT_EQ(queue.push({message("r", 1), message("a", 1), message("r", 2)}, 0).counted(), 0u);
    auto all = queue.after(0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(payloads(all), (std::vector<std::string>{"r 1", "a 1", "r 2"}));
    const int64_t first = all[0].seq;
    EXPECT_EQ(numbers(all), (std::vector<int64_t>{first, first + 1, first + 2}));
    EXPECT_EQ(all[1].topic, "a");
    EXPECT_EQ(all[2].round, 2);
    EXPECT_FALSE(all[0].retain);
    EXPECT_EQ(payloads(queue.after(first, 1)), (std::vector<std::string>{"a 1"}));

    queue.remove({first + 1, first + 99});
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 1", "r 2"}));
}

// Beyond the bound the oldest go first, counted, whether or not they were
// handed out already.
TEST(MqttQueue, BoundDropsTheOldest) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 3);
    EXPECT_EQ(queue.push({message("r", 1), message("r", 2)}, 0).counted(), 0u);
    const int64_t first = queue.after(0, 1).front().seq;
    EXPECT_EQ(queue.push({message("r", 3), message("r", 4), message("r", 5)}, first).by_topic,
              (std::map<std::string, std::size_t>{{"r", 2}}));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 3", "r 4", "r 5"}));
}

// A newest-record message replaces an older one not yet handed out; one
// already handed out stays until it is acknowledged.
TEST(MqttQueue, NewestRecordReplacesOnlyWhatWasNotHandedOut) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 100);
    queue.push({message("r", 1), message("latest", 1, true)}, 0);
    const int64_t first = queue.after(0, 1).front().seq;
    queue.push({message("r", 2), message("latest", 2, true)}, first + 1);  // latest 1 handed out
    queue.push({message("r", 3), message("latest", 3, true)}, first + 1);
    const auto all = queue.after(0, 10);
    EXPECT_EQ(payloads(all),
              (std::vector<std::string>{"r 1", "latest 1", "r 2", "r 3", "latest 3"}));
    EXPECT_EQ(numbers(all),
              (std::vector<int64_t>{first, first + 1, first + 2, first + 4, first + 5}));
    EXPECT_TRUE(all.back().retain);
}

// A second run finds what the first left and numbers on from the highest
// number ever given, even when the newest messages were removed.
TEST(MqttQueue, NextRunContinuesTheNumbering) {
    TempDir dir;
    int64_t first = 0;
    {
        MessageQueue queue(dir / "q.sqlite", 100);
        queue.push({message("r", 1), message("r", 2), message("r", 3)}, 0);
        first = queue.after(0, 1).front().seq;
        queue.remove({first + 1, first + 2});
    }
    MessageQueue queue(dir / "q.sqlite", 100);
    EXPECT_EQ(queue.size(), 1u);
    queue.push({message("r", 1)}, 0);
    EXPECT_EQ(numbers(queue.after(0, 10)), (std::vector<int64_t>{first, first + 3}));
}

// A consumer drops repeats by number, so a lost or replaced queue file must
// not number again from the start: a new file starts at the wall clock in
// milliseconds, above every number an earlier file gave.
TEST(MqttQueue, ALostQueueFileDoesNotNumberAgainFromTheStart) {
    TempDir dir;
    const int64_t before = wall_clock_ms();
    int64_t last = 0;
    {
        MessageQueue queue(dir / "q.sqlite", 100);
        queue.push({message("r", 1), message("r", 2)}, 0);
        last = queue.after(0, 10).back().seq;
    }
    EXPECT_GE(last, before + 1);
    std::filesystem::remove(dir / "q.sqlite");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MessageQueue queue(dir / "q.sqlite", 100);
    queue.push({message("r", 3)}, 0);
    EXPECT_GT(queue.after(0, 10).front().seq, last);
}

// A damaged file can hold its numbering (sqlite_sequence) below its rows; a
// new message must still be numbered above every row, or it would go out
// before older ones and, on a number taken, every later push would fail.
TEST(MqttQueue, NumberingGoesOnAboveEveryRowWhateverTheFileSays) {
    TempDir dir;
    const std::string path = dir / "q.sqlite";
    int64_t last = 0;
    {
        MessageQueue queue(path, 100);
        queue.push({message("r", 1), message("r", 2), message("r", 3)}, 0);
        last = queue.after(0, 10).back().seq;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE sqlite_sequence SET seq = 1 WHERE name = 'outbox'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    MessageQueue queue(path, 100);
    queue.push({message("r", 4)}, 0);
    queue.push({message("r", 5)}, 0);
    const auto all = queue.after(0, 10);
    EXPECT_EQ(payloads(all), (std::vector<std::string>{"r 1", "r 2", "r 3", "r 4", "r 5"}));
    EXPECT_EQ(all[3].seq, last + 1);
}

// Bytes of a message damaged inside the file (a page the disk wrote wrong)
// leave SQLite's structure whole; its checksum tells it, and it is skipped,
// counted and removed, never handed out; the others go on.
TEST(MqttQueue, ADamagedMessageIsSkippedNeverHandedOut) {
    TempDir dir;
    const std::string path = dir / "q.sqlite";
    const std::string marker(400, 'M');
    {
        MessageQueue queue(path, 100);
        NewMessage marked = message("r", 2);
        marked.payload = [marker](int64_t) { return "r 2 " + marker; };
        queue.push({message("r", 1), marked, message("r", 3)}, 0);
    }
    // Checkpointed into the file when the queue closed; damage 64 bytes of
    // the marked payload where they lie on disk.
    std::string bytes = tooltest::read_text(path);
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << "the payload is not in the file";
    bytes.replace(at + 100, 64, std::string(64, '\xff'));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    MessageQueue queue(path, 100);
    EXPECT_EQ(queue.take_moved_aside(), "") << "the file itself is sound";
    EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 1", "r 3"}));
    EXPECT_EQ(queue.take_damaged().by_topic, (std::map<std::string, std::size_t>{{"r", 1}}));
    EXPECT_FALSE(queue.take_damaged().any()) << "told once";
    EXPECT_EQ(queue.size(), 2u);
}

// Two vova-hosts on one queue would interleave their messages: the second
// is refused with a line naming the file.
TEST(MqttQueue, FileInUseIsRefused) {
    TempDir dir;
    MessageQueue first(dir / "q.sqlite", 100);
    first.push({message("r", 1)}, 0);
    try {
        MessageQueue second(dir / "q.sqlite", 100);
        ADD_FAILURE() << "a queue in use was opened again";
    } catch (const vh::QueueError& e) {
        EXPECT_EQ(std::string(e.what()), dir / "q.sqlite" + ": in use by another vova-host");
    }
}

// A queue file that is no database or is cut short must not stop polling:
// it is moved aside as FILE.damaged-<time>, said so, and a new queue takes
// messages.
TEST(MqttQueue, ADamagedQueueFileIsMovedAsideAndANewOneStarted) {
    TempDir dir;
    {
        MessageQueue queue(dir / "cut.sqlite", 100);
        std::vector<NewMessage> many;
        for (int round = 1; round <= 50; ++round) {
            NewMessage m = message("r", round);
            m.payload = [](int64_t) { return std::string(2000, 'x'); };
            many.push_back(m);
        }
        queue.push(many, 0);
    }
    std::filesystem::resize_file(dir / "cut.sqlite", 3 * 4096);
    std::ofstream(dir / "text.sqlite") << "not a database, just some text long enough to be read\n";
    {
        // A schema left unfinished, its table's name holding a line break
        // that SQLite's message quotes: the report is still one line.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "schema.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE \"x\ny\"(a);"
                               "PRAGMA writable_schema=ON;"
                               "UPDATE sqlite_master SET sql='CREATE TABLE \"x\ny\"(a';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    for (const std::string name : {"text.sqlite", "cut.sqlite", "schema.sqlite"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        MessageQueue queue(path, 100);
        const std::string told = queue.take_moved_aside();
        EXPECT_EQ(told.rfind(path + ": damaged (", 0), 0u) << told;
        EXPECT_EQ(told.find('\n'), std::string::npos) << told;
        EXPECT_NE(told.find("moved aside to " + path + ".damaged-"), std::string::npos) << told;
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(name + ".damaged-", 0) == 0) ++aside;
        EXPECT_EQ(aside, 1u);
        EXPECT_EQ(queue.size(), 0u);
        queue.push({message("r", 1)}, 0);
        EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 1"}));
    }
}

// A queue file of an earlier version has no checksums: its messages are
// sent as they are, and new ones are checked.
TEST(MqttQueue, AnEarlierQueueFileIsTakenAsItIs) {
    TempDir dir;
    const std::string path = dir / "old.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " topic TEXT NOT NULL, payload BLOB NOT NULL, retain INTEGER NOT NULL,"
                           " round INTEGER NOT NULL);"
                           "INSERT INTO outbox VALUES (7, 'r', 'old', 0, 3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    MessageQueue queue(path, 100);
    queue.push({message("r", 4)}, 0);
    const auto all = queue.after(0, 10);
    EXPECT_EQ(payloads(all), (std::vector<std::string>{"old", "r 4"}));
    EXPECT_EQ(numbers(all), (std::vector<int64_t>{7, 8}));
    EXPECT_FALSE(queue.take_damaged().any());
}

// Broker URLs: scheme, host (IPv6 in brackets) and port; the port left 0
// when not given (the default depends on TLS); anything else refused.
TEST(MqttOptions, BrokerUrls) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        bool tls;
    };
    const Case good[] = {
        {"mqtt://broker.example", "broker.example", 0, false},
        {"mqtt://10.0.0.2:1884", "10.0.0.2", 1884, false},
        {"mqtts://broker.example:8884/", "broker.example", 8884, true},
        {"mqtt://[::1]:1883", "::1", 1883, false},
        {"mqtts://[fe80::1]", "fe80::1", 0, true},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.url);
        const vh::MqttEndpoint endpoint = vh::mqtt_endpoint(c.url);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_EQ(endpoint.tls, c.tls);
    }
    for (const char* bad : {"broker:1883", "http://broker", "mqtt://", "mqtt://:1883",
                            "mqtt://broker:", "mqtt://broker:0", "mqtt://broker:65536",
                            "mqtt://broker:12x", "mqtt://[::1", "mqtt://user@broker",
                            "mqtt://broker/topic"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vh::mqtt_endpoint(bad), tool::InputError);
    }
}

// A name becomes one topic level: no separators, wildcards or control
// characters, never empty.
TEST(MqttOptions, TopicLevel) {
    EXPECT_EQ(vh::topic_level("cab/1+#"), "cab_1__");
    EXPECT_EQ(vh::topic_level(std::string("a\0b\nc", 5)), "a_b_c");
    EXPECT_EQ(vh::topic_level("10.0.0.5-502-1"), "10.0.0.5-502-1");
    EXPECT_EQ(vh::topic_level(""), "_");
}

}  // namespace
