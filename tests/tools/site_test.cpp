// A site in one vova-host: three cabinets on one simulated multi-drop RTU
// line and two on Modbus TCP, each cabinet's outputs its own; a line in use
// refused to a second process; bad site files refused before anything is
// polled or written.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "endpoint.h"
#include "expected_record.h"
#include "history_rows.h"
#include "json_file.h"
#include "mqtt_broker.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::port_of;
using tooltest::TempDir;

constexpr auto kRunLimit = 120s;

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

sim::Scenario filled(uint16_t fill) {
    sim::Scenario scenario;
    scenario.fill = fill;  // each cabinet's registers its own
    return scenario;
}

// Five simulated cabinets: units 1 to 3 on one pseudo-terminal, and two
// Modbus TCP units of their own.
struct SimulatedSite {
    std::map<std::string, std::unique_ptr<sim::SimulatedCabinet>> cabinets;
    std::unique_ptr<sim::ModbusServer> bus;
    std::unique_ptr<sim::ModbusServer> tcp_a;
    std::unique_ptr<sim::ModbusServer> tcp_b;

    SimulatedSite() {
        const char* names[] = {"rtu-1", "rtu-2", "rtu-3", "tcp-a", "tcp-b"};
        uint16_t fill = 100;
        for (const char* name : names) {
            cabinets[name] = std::make_unique<sim::SimulatedCabinet>(filled(fill));
            cabinets[name]->keep_round_snapshots();
            fill = static_cast<uint16_t>(fill + 100);
        }
        bus = sim::serve_pty(*cabinets["rtu-1"], 1);
        for (int unit = 1; unit <= 3; ++unit)
            bus->add_unit(unit, *cabinets["rtu-" + std::to_string(unit)]);
        tcp_a = sim::serve_tcp(*cabinets["tcp-a"], "127.0.0.1", 0);
        tcp_b = sim::serve_tcp(*cabinets["tcp-b"], "127.0.0.1", 0);
        for (auto* server : {bus.get(), tcp_a.get(), tcp_b.get()}) server->start();
    }

    std::string site_file(const TempDir& dir, double interval) const {
        const std::string every = std::to_string(interval);
        return "# three on one RS-485 line, two behind gateways\n"
               "lines:\n"
               "  bus: {serial: " + bus->endpoint() + ", baud: 115200, timeout: 300}\n"
               "  gw-a: {tcp: \"127.0.0.1:" + port_of(tcp_a->endpoint()) + "\", timeout: 300, retries: 0}\n"
               "  gw-b: {tcp: \"127.0.0.1:" + port_of(tcp_b->endpoint()) + "\", timeout: 300, retries: 0}\n"
               "cabinets:\n"
               "  - {name: rtu-1, line: bus, unit: 1, interval: " + every + "}\n"
               "  - {name: rtu-2, line: bus, unit: 2, interval: " + every + "}\n"
               "  - {name: rtu-3, line: bus, unit: 3, interval: " + every + "}\n"
               "  - {name: tcp-a, line: gw-a, unit: 1, interval: " + every + "}\n"
               "  - {name: tcp-b, line: gw-b, unit: 1, interval: " + every + "}\n"
               "records: " + (dir / "records") + "\n"
               "alarm-log: " + (dir / "alarms.jsonl") + "\n"
               "history: " + (dir / "history.sqlite") + "\n";
    }
};

// Each record file of a cabinet is, in order, its own simulator's round.
void expect_cabinet_records(const std::vector<std::string>& files,
                            const sim::SimulatedCabinet& cabinet) {
    const auto rounds = cabinet.round_snapshots();
    ASSERT_LE(files.size(), rounds.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string image = tooltest::read_text(files[i]);
        ASSERT_EQ(image.size(), tooltest::kRecordSize);
        const std::string expected = tooltest::expected_record(rounds[i].registers, 5080);
        ASSERT_EQ(image.substr(0, expected.size()), expected);
    }
}

// Every record, alarm log line, history row and MQTT message of a
// five-cabinet site belongs to its cabinet and equals what that cabinet's
// simulator held.
TEST(Site, EveryOutputBelongsToItsCabinet) {
    TempDir dir;
    SimulatedSite site;
    tooltest::Broker broker(dir, "broker", tooltest::free_port(), "allow_anonymous true\n");
    ASSERT_TRUE(broker.ready()) << broker.log();
    tooltest::Subscriber subscriber(broker.port(), "vova/#");
    ASSERT_TRUE(subscriber.subscribed());
    write_file(dir / "site.yaml", site.site_file(dir, 0) + "mqtt: {url: \"" + broker.url() +
                                      "\", queue: " + (dir / "queue.sqlite") + "}\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "3"}, dir / "out",
               dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit) << "still running";
    ASSERT_EQ(exit->code, 0) << host.err();

    for (const auto& [name, cabinet] : site.cabinets) {
        SCOPED_TRACE(name);
        const auto files = tooltest::record_files(dir / ("records/" + name));
        ASSERT_EQ(files.size(), 3u);
        expect_cabinet_records(files, *cabinet);
        EXPECT_NE(host.out().find("statistics of " + name + ": 3 rounds completed, 0 failed"),
                  std::string::npos)
            << host.out();
    }
    EXPECT_NE(host.out().find("statistics of all cabinets: 15 rounds completed, 0 failed"),
              std::string::npos);

    std::map<std::string, int> alarm_lines;
    for (const std::string& line : tooltest::lines_of(tooltest::read_text(dir / "alarms.jsonl")))
        ++alarm_lines[tool::parse_json_text(line, "alarm log")["cabinet"].asString()];
    ASSERT_EQ(alarm_lines.size(), 5u);
    for (const auto& [name, count] : alarm_lines) {
        EXPECT_EQ(site.cabinets.count(name), 1u) << name;
        EXPECT_EQ(count, alarm_lines["rtu-1"]) << name << ": the same signals each round";
    }

    // History rows by endpoint and unit, each equal to its cabinet's files.
    const std::map<std::pair<std::string, int>, std::string> cabinet_at = {
        {{site.bus->endpoint(), 1}, "rtu-1"},
        {{site.bus->endpoint(), 2}, "rtu-2"},
        {{site.bus->endpoint(), 3}, "rtu-3"},
        {{"127.0.0.1:" + port_of(site.tcp_a->endpoint()), 1}, "tcp-a"},
        {{"127.0.0.1:" + port_of(site.tcp_b->endpoint()), 1}, "tcp-b"}};
    std::map<std::string, std::vector<std::string>> rows_of;
    for (const auto& row : tooltest::history_rows(dir / "history.sqlite")) {
        const auto found = cabinet_at.find({row.endpoint, row.unit});
        ASSERT_NE(found, cabinet_at.end()) << row.endpoint << " unit " << row.unit;
        rows_of[found->second].push_back(row.record);
    }
    for (const auto& [name, rows] : rows_of) {
        const auto files = tooltest::record_files(dir / ("records/" + name));
        ASSERT_EQ(rows.size(), files.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], tooltest::read_text(files[i])) << name << " row " << i;
    }
    EXPECT_EQ(rows_of.size(), 5u);

    // Each cabinet's records under vova/<cabinet>/record, each the decoded
    // record file of the same round, over one connection.
    ASSERT_TRUE(subscriber.wait_until(
        [](const std::vector<tooltest::Received>& m) {
            std::size_t records = 0;
            for (const auto& message : m)
                records += message.topic.size() > 7 &&
                           message.topic.compare(message.topic.size() - 7, 7, "/record") == 0;
            return records >= 15;
        },
        30s));
    std::map<std::string, std::vector<Json::Value>> messages_of;
    for (const auto& message : subscriber.messages()) {
        const std::string& topic = message.topic;
        if (topic.size() < 7 || topic.compare(topic.size() - 7, 7, "/record") != 0) continue;
        const std::string cabinet = topic.substr(5, topic.size() - 12);
        ASSERT_EQ(site.cabinets.count(cabinet), 1u) << topic;
        messages_of[cabinet].push_back(tool::parse_json_text(message.payload, topic));
    }
    ASSERT_EQ(messages_of.size(), 5u);
    for (const auto& [name, messages] : messages_of) {
        const auto files = tooltest::record_files(dir / ("records/" + name));
        ASSERT_EQ(messages.size(), files.size()) << name;
        for (std::size_t i = 0; i < files.size(); ++i) {
            Child decode(VOVA_HOST_PROGRAM, {"decode", files[i]}, dir / "decoded", dir / "err");
            ASSERT_TRUE(decode.wait_for(kRunLimit));
            Json::Value message = messages[i];
            EXPECT_EQ(message["round"].asInt(), static_cast<int>(i + 1)) << name;
            message.removeMember("round");
            message.removeMember("seq");
            EXPECT_EQ(message, tool::parse_json_text(decode.out(), "decode")) << name << " " << i;
        }
    }
}

// At start each cabinet's device gets back its own newest stored record:
// the second run restores each of the five cabinets once, each with the
// record that cabinet published last (their registers all differ), and each
// cabinet's rows stay its own.
TEST(Site, EachCabinetIsRestoredFromItsOwnHistory) {
    TempDir dir;
    SimulatedSite site;
    write_file(dir / "site.yaml", site.site_file(dir, 0));
    std::map<std::string, Json::Value> published;  // each cabinet's newest, of the first run
    for (int run = 1; run <= 2; ++run) {
        Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "1", "--format", "json"},
                   dir / "out", dir / "err");
        const auto exit = host.wait_for(kRunLimit);
        ASSERT_TRUE(exit);
        ASSERT_EQ(exit->code, 0) << host.err();
        std::map<std::string, int> restored;
        for (const std::string& line : tooltest::lines_of(host.out())) {
            Json::Value doc = tool::parse_json_text(line, "output");
            if (!doc.isMember("record")) continue;
            const std::string cabinet = doc["cabinet"].asString();
            doc["record"].removeMember("time_stamp");
            if (run == 1) published[cabinet] = doc["record"];
            if (run == 2 && doc.isMember("restored")) {
                ++restored[cabinet];
                EXPECT_EQ(doc["record"], published[cabinet]) << cabinet << " restored another's record";
            }
        }
        if (run == 1) {
            ASSERT_EQ(published.size(), 5u) << host.out();
            continue;
        }
        ASSERT_EQ(restored.size(), 5u) << host.out();
        for (const auto& [name, count] : restored) EXPECT_EQ(count, 1) << name;
    }
    // One row of each run for each cabinet, under its line and unit.
    std::map<std::pair<std::string, int>, std::vector<std::string>> rows;
    for (const auto& row : tooltest::history_rows(dir / "history.sqlite"))
        rows[{row.endpoint, row.unit}].push_back(row.record);
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& [cabinet, records] : rows) EXPECT_EQ(records.size(), 2u) << cabinet.first;
}

// A cabinet whose simulator stops fails only its own rounds; the other four
// go on at their pace and complete theirs.
TEST(Site, ADeadCabinetFailsOnlyItsOwnRounds) {
    TempDir dir;
    SimulatedSite site;
    write_file(dir / "site.yaml", site.site_file(dir, 0.05));
    site.tcp_b->set_silent(true);  // tcp-b has stopped answering
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "8"}, dir / "out",
               dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 1) << host.err();
    for (const char* name : {"rtu-1", "rtu-2", "rtu-3", "tcp-a"}) {
        EXPECT_NE(host.out().find(std::string("statistics of ") + name +
                                  ": 8 rounds completed, 0 failed"),
                  std::string::npos)
            << host.out();
        EXPECT_EQ(tooltest::record_files(dir / (std::string("records/") + name)).size(), 8u);
    }
    EXPECT_NE(host.out().find("statistics of tcp-b: 0 rounds completed, 8 failed"),
              std::string::npos)
        << host.out();
    EXPECT_NE(host.err().find("tcp-b: round 1 failed"), std::string::npos) << host.err();
    EXPECT_EQ(host.err().find("rtu-1: round"), std::string::npos) << host.err();
}

// Three cabinets asking more of a paced line than it can carry are polled
// back to back and in turn: each gets its share, and the line says so once.
TEST(Site, ALineThatCannotKeepUpPollsItsCabinetsInTurn) {
    TempDir dir;
    std::vector<std::unique_ptr<sim::SimulatedCabinet>> cabinets;
    for (int unit = 1; unit <= 3; ++unit) cabinets.push_back(std::make_unique<sim::SimulatedCabinet>());
    const auto bus = sim::serve_pty(*cabinets[0], 1);
    for (int unit = 1; unit <= 3; ++unit) bus->add_unit(unit, *cabinets[unit - 1]);
    bus->pace_as(tool::SerialFraming{115200, 'N', 8, 1});  // a round takes 0.42 s of the wire
    bus->start();
    std::string text = "lines:\n  bus: {serial: " + bus->endpoint() + ", baud: 115200}\ncabinets:\n";
    for (int unit = 1; unit <= 3; ++unit)
        text += "  - {name: c" + std::to_string(unit) + ", line: bus, unit: " +
                std::to_string(unit) + ", interval: 0.1}\n";
    write_file(dir / "site.yaml", text);
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--format", "json", "-q"},
               dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually([&] { return cabinets[2]->rounds() >= 3; }, 60s));
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();

    std::vector<int> rounds;
    for (const std::string& line : tooltest::lines_of(host.out())) {
        const Json::Value doc = tool::parse_json_text(line, "statistics");
        if (doc["statistics"]["cabinet"].asString() != "all cabinets")
            rounds.push_back(doc["statistics"]["rounds"].asInt());
    }
    ASSERT_EQ(rounds.size(), 3u) << host.out();
    const auto [least, most] = std::minmax_element(rounds.begin(), rounds.end());
    EXPECT_GE(*least, 2);
    EXPECT_LE(*most - *least, 1) << "c1 " << rounds[0] << ", c2 " << rounds[1] << ", c3 " << rounds[2];
    const std::string told = "line bus cannot poll each cabinet as often as its interval asks";
    const std::string err = host.err();
    ASSERT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told, err.find(told) + 1), std::string::npos) << "told once: " << err;
}

// A cabinet that does not answer, beside one that does on the same line, is
// tried again only after a backoff that doubles from the larger of its
// interval and the line's timeout: 0.5, 1 and 2 s here, so that in the 3 s
// after its first failure it is tried at most twice more, while its
// neighbour keeps its own pace.
TEST(Site, ASilentCabinetOnASharedLineWaitsOutItsBackoff) {
    TempDir dir;
    sim::SimulatedCabinet answering;
    const auto bus = sim::serve_pty(answering, 1);
    bus->add_unit(1, answering);  // a line of units, unit 2 not among them
    bus->start();
    write_file(dir / "site.yaml",
               "lines:\n  bus: {serial: " + bus->endpoint() +
                   ", baud: 115200, timeout: 100, retries: 0}\n"
                   "cabinets:\n"
                   "  - {name: answering, line: bus, unit: 1, interval: 0.5}\n"
                   "  - {name: silent, line: bus, unit: 2, interval: 0.5}\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--format", "json", "-q"},
               dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return host.out().find(R"({"cabinet":"silent","failed")") != std::string::npos; },
        kRunLimit))
        << host.out() << host.err();
    std::this_thread::sleep_for(3s);
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();

    std::map<std::string, Json::Value> statistics;
    for (const std::string& line : tooltest::lines_of(host.out())) {
        const Json::Value doc = tool::parse_json_text(line, "output");
        if (doc.isMember("statistics")) statistics[doc["statistics"]["cabinet"].asString()] = doc["statistics"];
    }
    ASSERT_EQ(statistics.count("silent"), 1u) << host.out();
    EXPECT_EQ(statistics["silent"]["rounds"].asInt(), 0);
    EXPECT_GE(statistics["silent"]["rounds_failed"].asInt(), 1);
    EXPECT_LE(statistics["silent"]["rounds_failed"].asInt(), 3) << "tried again without a backoff";
    EXPECT_GE(statistics["answering"]["rounds"].asInt(), 5) << host.out();
    EXPECT_EQ(statistics["answering"]["rounds_failed"].asInt(), 0);
}

// Every console line of a site says whose it is, and lines from the
// lines' threads never mix: on standard output each begins with its
// cabinet's name (the plugin's own lines too, under the cabinet whose round
// printed them), and each frame of the trace on standard error names its
// line and unit.
TEST(Site, EveryConsoleLineNamesItsCabinetWhole) {
    TempDir dir;
    SimulatedSite site;
    write_file(dir / "site.yaml", site.site_file(dir, 0));
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "6", "--trace"},
               dir / "out", dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    ASSERT_EQ(exit->code, 0) << host.err();
    const std::regex cabinet_line("(vova-host: )?(rtu-1|rtu-2|rtu-3|tcp-a|tcp-b): .*|statistics of .*");
    std::map<std::string, int> plugin_lines;
    for (const std::string& line : tooltest::lines_of(host.out())) {
        EXPECT_TRUE(std::regex_match(line, cabinet_line)) << line;
        if (line.find(": rvSize is ") != std::string::npos) ++plugin_lines[line.substr(0, line.find(':'))];
    }
    EXPECT_EQ(plugin_lines.size(), 5u) << host.out();
    const std::regex frame(R"(\d\d:\d\d:\d\d\.\d{6} (bus unit [123]|gw-a unit 1|gw-b unit 1) [<>] .*)");
    int frames = 0;
    for (const std::string& line : tooltest::lines_of(host.err())) {
        if (line.rfind("vova-host: ", 0) == 0) continue;
        EXPECT_TRUE(std::regex_match(line, frame)) << line;
        ++frames;
    }
    EXPECT_GE(frames, 5 * 6 * 26 * 2) << "a request and an answer for each read";
}

// A site's alarm log rotates at its size for each cabinet: five cabinets
// logging every call fill files of five times the size asked for.
TEST(Site, TheAlarmLogRotatesAtItsSizeForEachCabinet) {
    TempDir dir;
    SimulatedSite site;
    constexpr std::uintmax_t kEach = 16 * 1024;
    write_file(dir / "site.yaml", site.site_file(dir, 0) +
                                      "alarm-log-mode: calls\nalarm-log-max-size: 16K\n"
                                      "alarm-log-keep: 1\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "2", "--quiet"},
               dir / "out", dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    ASSERT_EQ(exit->code, 0) << host.err();
    const std::string rotated = dir / "alarms.jsonl.1";
    ASSERT_TRUE(std::filesystem::exists(rotated));
    const std::uintmax_t size = std::filesystem::file_size(rotated);
    EXPECT_LE(size, 5 * kEach);
    EXPECT_GT(size, 5 * kEach - 400) << "rotated before it was full";
}

// A stop cuts short every line's wait at once, however long its timeout:
// each line's polling thread is waiting on a cabinet that does not answer.
TEST(Site, AStopCutsEveryLinesWaitShort) {
    TempDir dir;
    sim::SimulatedCabinet first, second;
    const auto a = sim::serve_tcp(first, "127.0.0.1", 0);
    const auto b = sim::serve_tcp(second, "127.0.0.1", 0);
    for (auto* server : {a.get(), b.get()}) {
        server->set_silent(true);
        server->start();
    }
    write_file(dir / "site.yaml",
               "lines:\n"
               "  a: {tcp: \"127.0.0.1:" + port_of(a->endpoint()) + "\", timeout: 600000}\n"
               "  b: {tcp: \"127.0.0.1:" + port_of(b->endpoint()) + "\", timeout: 600000}\n"
               "cabinets:\n  - {name: a, line: a, unit: 1}\n  - {name: b, line: b, unit: 1}\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml"}, dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return a->requests() >= 1 && b->requests() >= 1; }, 30s));
    host.send(SIGINT);
    const auto exit = host.wait_for(60s);  // far below the lines' 600 s timeouts
    ASSERT_TRUE(exit) << "a line's wait was not cut short";
    EXPECT_EQ(exit->code, 130) << host.err();
}

// A second process on a line in use is refused with status 2, naming the
// holder, and the first run's rounds go on unharmed.
TEST(Site, ASecondProcessOnTheLineIsRefused) {
    TempDir dir;
    SimulatedSite site;
    write_file(dir / "site.yaml", site.site_file(dir, 0.05));
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml"}, dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return tooltest::record_files(dir / "records/rtu-3").size() >= 2; }, 60s));

    const std::vector<std::vector<std::string>> seconds = {
        {"read", "--serial", site.bus->endpoint(), "100"},
        {"--serial", site.bus->endpoint(), "--rounds", "1"},
        {"check", "--serial", site.bus->endpoint()},
        {"--site", dir / "bus-only.yaml", "--rounds", "1"}};
    write_file(dir / "bus-only.yaml", "lines:\n  bus: {serial: " + site.bus->endpoint() +
                                          "}\ncabinets:\n  - {name: x, line: bus, unit: 4}\n");
    for (const auto& args : seconds) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Child second(VOVA_HOST_PROGRAM, args, dir / "out2", dir / "err2");
        const auto refused = second.wait_for(kRunLimit);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, 2);
        const auto lines = tooltest::lines_of(second.err());
        ASSERT_EQ(lines.size(), 1u) << second.err();
        EXPECT_NE(lines[0].find(site.bus->endpoint() + " is in use by process"), std::string::npos)
            << lines[0];
    }
    const std::size_t before = tooltest::record_files(dir / "records/rtu-1").size();
    ASSERT_TRUE(tooltest::eventually(
        [&] { return tooltest::record_files(dir / "records/rtu-1").size() >= before + 2; }, 60s));
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();
    EXPECT_NE(host.out().find("statistics of all cabinets: "), std::string::npos);
    EXPECT_NE(host.out().find(" 0 failed, "), std::string::npos) << host.out();
    EXPECT_EQ(host.err().find("failed:"), std::string::npos) << host.err();
}

// Each kind of bad site file gets one line naming the file, the line and
// the key, status 2, and nothing is written.
TEST(Site, BadSiteFilesAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const std::string head = "records: " + (dir / "records") + "\nlines:\n  gw: {tcp: 127.0.0.1:1502}\n";
    struct Case {
        const char* what;
        std::string text;
        std::string told;  // the start of the line told, after "vova-host: "
    };
    const Case cases[] = {
        {"unknown key", head + "cabinets:\n  - {name: a, line: gw, unit: 1, colour: red}\n",
         "site.yaml:5: cabinets[1].colour: unknown key"},
        {"empty key", head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n'':\n",
         "site.yaml:6: \"\": unknown key"},
        {"key holding a colon", head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n': \"x\\': 1\n",
         "site.yaml:6: \": \\\"x\\\\\": unknown key"},
        {"repeated key", head + "cabinets:\n  - name: a\n    line: gw\n    unit: 1\n    unit: 2\n",
         "site.yaml:8: cabinets[1].unit: given twice"},
        {"missing field", head + "cabinets:\n  - {name: a, line: gw}\n",
         "site.yaml:5: cabinets[1].unit: missing"},
        {"two cabinets with one name",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n  - {name: a, line: gw, unit: 2}\n",
         "site.yaml:6: cabinets[2].name: a second cabinet named \"a\""},
        {"two cabinets with one unit on one line",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n  - {name: b, line: gw, unit: 1}\n",
         "site.yaml:6: cabinets[2].unit: a second cabinet at unit 1 on line gw"},
        {"a line no cabinet uses",
         head + "  spare: {tcp: 127.0.0.1:1503}\ncabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:4: lines.spare: no cabinet uses this line"},
        {"a cabinet on a line not declared", head + "cabinets:\n  - {name: a, line: gx, unit: 1}\n",
         "site.yaml:5: cabinets[1].line: no line \"gx\" is declared"},
        {"a value of the wrong kind", head + "cabinets:\n  - {name: a, line: gw, unit: twelve}\n",
         "site.yaml:5: cabinets[1].unit: is a whole number from 0 to 255"},
        {"a line both serial and tcp",
         "lines:\n  gw: {tcp: 127.0.0.1:1502, serial: /dev/null}\ncabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:2: lines.gw: give one of serial or tcp"},
        {"settings file not JSON", head + "cabinets:\n  - {name: a, line: gw, unit: 1, settings: " +
                                       (dir / "site.yaml") + "}\n",
         "site.yaml:5: cabinets[1].settings: "},
        {"settings the device cannot take",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1, settings: {modbusSetting: {slave: 300}}}\n",
         "site.yaml:5: cabinets[1].settings: modbusSetting.slave: "},
        {"not YAML", head + "cabinets: [\n", "site.yaml:5: (syntax): "},
        {"an alarm log mode not known",
         "alarm-log: a.jsonl\nalarm-log-mode: all\n" + head +
             "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:2: alarm-log-mode: \"all\" is calls or changes"},
        {"an alarm log size below the least",
         "alarm-log: a.jsonl\nalarm-log-max-size: 1K\n" + head +
             "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:2: alarm-log-max-size: is a size in bytes, 0 or 4096 to "},
        {"an alarm log size that is no size",
         "alarm-log: a.jsonl\nalarm-log-max-size: -10M\n" + head +
             "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:2: alarm-log-max-size: is a size in bytes"},
        {"no rotated alarm logs kept",
         "alarm-log: a.jsonl\nalarm-log-max-size: 10M\nalarm-log-keep: 0\n" + head +
             "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:3: alarm-log-keep: is a whole number from 1 to 1000"},
        {"rotated alarm logs kept without a size",
         "alarm-log: a.jsonl\nalarm-log-keep: 3\n" + head +
             "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:2: alarm-log-keep: needs alarm-log-max-size too"},
        {"an alarm log setting without the log",
         "alarm-log-mode: changes\n" + head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:1: alarm-log-mode: needs alarm-log too"},
        {"a negative number of records kept",
         "records-keep: -1\n" + head + "cabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:1: records-keep: is a whole number from 0 to 4294967295"},
        {"a page's host name without the page",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\nhttp-host: plant.example\n",
         "site.yaml:6: http-host: needs http too"},
        {"a page's host name that is no host name",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\nhttp: 0\nhttp-host: [plant.example, \"a/b\"]\n",
         "site.yaml:7: http-host: \"a/b\" is not a host name"},
        {"a page's host names that are not names",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\nhttp: 0\nhttp-host: {a: b}\n",
         "site.yaml:7: http-host: is a host name or a list of them"},
        {"a web configuration without the page",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\nhttp-config: web.yml\n",
         "site.yaml:6: http-config: needs http too"},
        // Relative to the site file's folder, wherever vova-host runs.
        {"a web configuration that is not there",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1}\nhttp: 0\nhttp-config: absent.yml\n",
         "absent.yml: cannot be read"},
        {"a name over two lines, told in one",
         head + "cabinets:\n  - name: |\n      a\n      b\n    line: gw\n    unit: 1\n",
         "site.yaml:5: cabinets[1].name: \"a\\nb\\n\" is letters"},
        {"two cabinets at one Modbus server unit",
         head + "  gw2: {tcp: 127.0.0.1:1503}\nmodbus-server: 0\ncabinets:\n"
                "  - {name: a, line: gw, unit: 1}\n  - {name: b, line: gw2, unit: 1}\n",
         "site.yaml:8: cabinets[2].unit: a second cabinet at Modbus server unit 1; give each a "
         "server-unit of its own"},
        {"a server unit taken by another cabinet",
         head + "  gw2: {tcp: 127.0.0.1:1503}\nmodbus-server: 0\ncabinets:\n"
                "  - {name: a, line: gw, unit: 1}\n  - {name: b, line: gw2, unit: 2, server-unit: 1}\n",
         "site.yaml:8: cabinets[2].server-unit: a second cabinet at Modbus server unit 1"},
        {"a server unit without the server",
         head + "cabinets:\n  - {name: a, line: gw, unit: 1, server-unit: 3}\n",
         "site.yaml:5: cabinets[1].server-unit: needs modbus-server too"},
        {"a Modbus server on a host name",
         head + "modbus-server: cabinet.example:502\ncabinets:\n  - {name: a, line: gw, unit: 1}\n",
         "site.yaml:4: modbus-server: \"cabinet.example\" is not an IP address (nor localhost)"},
        {"no mapping at the top", "- lines\n- cabinets\n", "site.yaml:1: (file): is a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "site.yaml", c.text);
        Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "--rounds", "1"}, dir / "out",
                   dir / "err");
        const auto exit = host.wait_for(kRunLimit);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->code, 2);
        const auto lines = tooltest::lines_of(host.err());
        ASSERT_EQ(lines.size(), 1u) << host.err();
        EXPECT_EQ(lines[0].rfind("vova-host: " + (dir / c.told), 0), 0u) << lines[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "records"));
        EXPECT_EQ(host.out(), "");
    }
}

// A unit that does not answer delays the line's other cabinet by its
// timeouts (each longer than two of its intervals, so that the cabinet
// falls behind whichever goes first), but its backoff asks nothing of the
// line: the line has room, and says nothing of keeping up. The interval is
// long beside a round even under valgrind or qemu.
TEST(Site, ADeadUnitIsNoLoadForItsLine) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    const auto bus = sim::serve_pty(cabinet, 1);
    bus->add_unit(1, cabinet);  // and no unit 2 on the line
    bus->start();
    write_file(dir / "site.yaml",
               "lines:\n  bus: {serial: " + bus->endpoint() +
                   ", baud: 115200, timeout: 1500, retries: 0}\ncabinets:\n"
                   "  - {name: c1, line: bus, unit: 1, interval: 0.6}\n"
                   "  - {name: c2, line: bus, unit: 2, interval: 0.6}\n");
    Child host(VOVA_HOST_PROGRAM, {"--site", dir / "site.yaml", "-q"}, dir / "out", dir / "err");
    // c2's first failed round holds c1 back past its interval; c1's rounds
    // after it are those on which the line's load is judged.
    ASSERT_TRUE(tooltest::eventually([&] { return cabinet.rounds() >= 3; }, 60s))
        << host.out() << host.err();
    host.send(SIGINT);
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 130) << host.err();
    EXPECT_NE(host.err().find("c2: round 1 failed"), std::string::npos) << host.err();
    EXPECT_EQ(host.err().find("cannot poll each cabinet"), std::string::npos) << host.err();
}

// A site file that cannot be read, holds a tab in its indentation or names
// a host that does not resolve is refused alike by check and run, in one
// line naming the file, the line in it where there is one, and the cause.
TEST(Site, SiteFileFaultsNameTheFileTheLineAndTheCause) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    const std::string cabinets = "cabinets:\n  - {name: a, line: gw, unit: 1}\n";
    const struct {
        const char* what;
        std::string file;  // in the test directory
        std::string text;  // written to it, unless empty
        std::string told;  // after "vova-host: "
    } cases[] = {
        {"a tab before a key", "site.yaml", "lines:\n\tgw: {tcp: 127.0.0.1:1502}\n" + cabinets,
         dir / "site.yaml" + ":2: (syntax): a tab in the indentation; YAML indents with spaces"},
        {"a tab among the spaces of a mapping", "site.yaml",
         "lines:\n  gw:\n    tcp: 127.0.0.1:1502\n  \t  timeout: 100\n" + cabinets,
         dir / "site.yaml" + ":4: (syntax): a tab in the indentation; YAML indents with spaces"},
        {"a folder", "folder", "",
         "--site " + dir / "folder" + ": cannot be read: Is a directory"},
        {"no such file", "absent.yaml", "",
         "--site " + dir / "absent.yaml" + ": cannot be read: No such file or directory"},
        {"a host that does not resolve", "site.yaml",
         "lines:\n  gw: {tcp: no-such-cabinet.invalid}\n" + cabinets,
         dir / "site.yaml" +
             ":2: lines.gw.tcp: no-such-cabinet.invalid:502: cannot resolve no-such-cabinet.invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.text.empty()) write_file(dir / c.file, c.text);
        for (const bool check : {true, false}) {
            std::vector<std::string> args = {"--site", dir / c.file, "--rounds", "1"};
            if (check) args = {"check", "--site", dir / c.file};
            Child host(VOVA_HOST_PROGRAM, args, dir / "out", dir / "err");
            const auto exit = host.wait_for(kRunLimit);
            ASSERT_TRUE(exit);
            EXPECT_EQ(exit->code, 2) << (check ? "check" : "run");
            const auto lines = tooltest::lines_of(host.err());
            ASSERT_EQ(lines.size(), 1u) << host.err();
            EXPECT_EQ(lines[0].rfind("vova-host: " + c.told, 0), 0u) << lines[0];
        }
    }
}

}  // namespace
