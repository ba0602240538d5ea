// MQTT messages lost before they reach a broker are counted, said with their
// cabinet, and end the run with status 1: the messages of a queue file found
// damaged at start, and those a full disk kept from being queued. No broker
// runs: what is lost never gets as far as one.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "host_run.h"
#include "json_file.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::HostRun;
using tooltest::TempDir;
using tooltest::run_host;

constexpr auto kLimit = 60s;
constexpr std::size_t kPage = 4096;
// Nothing listens on port 1: every message stays in the queue.
const std::string kNoBroker = "mqtt://127.0.0.1:1";

Json::Value statistics(const std::string& out) {
    for (const std::string& line : tooltest::lines_of(out))
        if (line.find("\"statistics\"") != std::string::npos)
            return tool::parse_json_text(line, "statistics")["statistics"];
    return Json::Value();
}

bool emulated() { return !tooltest::launcher().empty(); }

// What SQLite itself reads of a queue file's messages as it is: the rows
// of its table up to the first that cannot be read; `whole` when it read
// them all.
struct Readable {
    unsigned rows = 0;
    bool whole = false;
};

Readable readable(const std::string& path) {
    Readable found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT topic FROM outbox", -1, &rows, nullptr) == SQLITE_OK) {
            int rc;
            while ((rc = sqlite3_step(rows)) == SQLITE_ROW) ++found.rows;
            found.whole = rc == SQLITE_DONE;
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return found;
}

// A queue file damaged in three ways a disk or a crash damages one: each
// loses its messages, counted where the file still reads (a file cut short
// keeps whole pages of rows before the cut) and at least one where it cannot
// be read to its end, and the run ends with status 1 having said so. The
// queue was filled by an earlier run without a broker.
TEST(MqttLosses, ADamagedQueueFileAtStartCountsItsMessagesLost) {
    TempDir dir;
    const std::vector<std::string> common = {"--simulate", "--interval", "0", "--format", "json",
                                             "--mqtt", kNoBroker, "--mqtt-drain", "0"};
    auto fill = common;
    fill.insert(fill.end(), {"--rounds", "20", "--mqtt-queue", dir / "filled.sqlite"});
    const HostRun filled = run_host(dir, "fill", fill, kLimit);
    ASSERT_EQ(filled.code, 0) << filled.err;
    const std::string sound = tooltest::read_text(dir / "filled.sqlite");
    ASSERT_GE(sound.size(), 20 * kPage) << "twenty records span many pages";
    const Readable queued = readable(dir / "filled.sqlite");
    ASSERT_TRUE(queued.whole);

    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        bool rows_left;  // some rows are still there to be read
    };
    const Damage damages[] = {
        {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() / kPage / 2 * kPage); },
         true},
        {"random bytes",
         [](std::string& bytes) {
             std::mt19937 random(34);
             for (char& byte : bytes) byte = static_cast<char>(random());
         },
         false},
        {"zeroed pages",
         [](std::string& bytes) {
             const std::size_t first = bytes.size() / kPage / 3;
             std::fill_n(bytes.begin() + first * kPage, 3 * kPage, '\0');
         },
         true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string bytes = sound;
        damage.apply(bytes);
        const std::string name = std::string("queue-") + damage.name;
        const std::string queue = dir / (name + ".sqlite");
        std::ofstream(dir / "probe.sqlite", std::ios::binary | std::ios::trunc) << bytes;
        const Readable left = readable(dir / "probe.sqlite");
        std::ofstream(queue, std::ios::binary) << bytes;

        auto args = common;
        args.insert(args.end(), {"--rounds", "1", "--mqtt-queue", queue});
        const HostRun run = run_host(dir, name, args, kLimit);
        EXPECT_EQ(run.code, 1) << "lost messages end the run with status 1\n" << run.err;
        EXPECT_NE(run.err.find("moved aside to " + queue + ".damaged-"), std::string::npos)
            << run.err;
        const Json::Value mqtt = statistics(run.out)["mqtt"];
        if (left.whole) {
            EXPECT_EQ(mqtt["dropped"].asUInt(), left.rows);
            EXPECT_FALSE(mqtt.isMember("dropped_uncounted"));
        } else {
            EXPECT_GE(mqtt["dropped"].asUInt(), std::max(left.rows, 1u))
                << "counted where it reads; at least one where it does not";
            EXPECT_LE(mqtt["dropped"].asUInt(), queued.rows);
            EXPECT_TRUE(mqtt["dropped_uncounted"].asBool());
            EXPECT_NE(run.err.find("could not be read to its end"), std::string::npos) << run.err;
        }
        EXPECT_GT(mqtt["dropped"].asUInt(), 0u);
        const std::regex told("\\(simulated-1: ([0-9]+)[;)]");
        std::smatch counted;
        const bool named = std::regex_search(run.err, counted, told);
        EXPECT_EQ(named, damage.rows_left) << "the rows read are told with their cabinet\n"
                                           << run.err;
        if (named) {
            EXPECT_EQ(std::stoul(counted[1]), mqtt["dropped"].asUInt()) << run.err;
        }
        EXPECT_GE(mqtt["queued"].asUInt(), 2u) << "the new queue takes the run's messages";
    }
}

// The disk under the queue fills up while the run goes on: each round's
// messages that could not be queued are told with the cabinet's name and
// counted, as many as the round made (its record twice, as itself and as the
// newest, and its alarm changes), and the run ends with status 1.
TEST(MqttLosses, MessagesAFullDiskKeepsFromTheQueueAreCounted) {
    if (emulated()) GTEST_SKIP() << "a preloaded library reaches only a program run natively";
    TempDir dir;
    const std::string flag = dir / "disk-is-full";
    setenv("LD_PRELOAD", VOVA_FULL_DISK, 1);
    setenv("VOVA_FULL_DISK_FLAG", flag.c_str(), 1);
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--name", "north-7", "--rounds", "8", "--interval", "0.2", "--format",
                "json", "--mqtt", kNoBroker, "--mqtt-queue", dir / "full-disk-queue.sqlite",
                "--mqtt-drain", "0"},
               dir / "out", dir / "err");
    unsetenv("LD_PRELOAD");
    unsetenv("VOVA_FULL_DISK_FLAG");
    const auto polled = [&] { return host.out().find("\"round\":1") != std::string::npos; };
    tooltest::eventually([&] { return polled() || host.wait_for(0ms); }, kLimit);
    ASSERT_TRUE(polled()) << host.err();
    std::ofstream(flag) << "full\n";
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1) << host.err();

    std::map<int, unsigned> made;  // by round: the messages it made
    for (const std::string& text : tooltest::lines_of(host.out())) {
        const Json::Value line = tool::parse_json_text(text, "output");
        if (line.isMember("record")) made[line["round"].asInt()] += 2;
        if (line.isMember("alarm")) made[line["round"].asInt()] += 1;
    }
    const std::regex told("^vova-host: north-7: ([0-9]+) MQTT messages of round ([0-9]+) lost: .+");
    std::map<int, unsigned> lost;
    for (const std::string& line : tooltest::lines_of(host.err())) {
        std::smatch m;
        if (std::regex_match(line, m, told)) lost[std::stoi(m[2])] += std::stoul(m[1]);
    }
    ASSERT_FALSE(lost.empty()) << host.err();
    EXPECT_EQ(lost.rbegin()->first, 8) << "the disk stayed full to the end";
    unsigned total = 0;
    for (const auto& [round, count] : lost) {
        EXPECT_EQ(count, made[round]) << "round " << round;
        total += count;
    }
    EXPECT_EQ(statistics(host.out())["mqtt"]["dropped"].asUInt(), total);
}

}  // namespace
