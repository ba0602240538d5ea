// vova-host's live page (--http) through the programs, polling vova-sim
// over loopback: what its API and metrics answer, how it bounds its
// clients, and that a page that stops reading holds no round up.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "endpoint.h"
#include "http_client.h"
#include "json_file.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::Connection;
using tooltest::http_get;
using tooltest::TempDir;

constexpr auto kLimit = 60s;

// vova-sim on a free port and vova-host polling it with the live page on
// another; `port` is the page's.
struct LiveRun {
    std::unique_ptr<Child> sim;
    std::unique_ptr<Child> host;
    int port = 0;
    std::string sim_port;

    LiveRun(const TempDir& dir, std::vector<std::string> host_args) {
        sim = std::make_unique<Child>(VOVA_SIM_PROGRAM, std::vector<std::string>{"--tcp", "127.0.0.1:0"},
                                      dir / "sim.out", dir / "sim.err");
        sim_port = tooltest::listening_port(*sim, kLimit);
        if (sim_port.empty()) return;
        std::vector<std::string> args{"--tcp", "127.0.0.1:" + sim_port, "--http", "127.0.0.1:0"};
        args.insert(args.end(), host_args.begin(), host_args.end());
        host = std::make_unique<Child>(VOVA_HOST_PROGRAM, args, dir / "host.out", dir / "host.err");
        const std::string marker = "live page on http://127.0.0.1:";
        tooltest::eventually(
            [&] {
                const std::string out = host->out() + host->err();
                const std::size_t at = out.find(marker);
                if (at == std::string::npos) return false;
                port = std::stoi(out.substr(at + marker.size()));
                return true;
            },
            kLimit);
    }
};

Json::Value json_of(const std::string& text) { return tool::parse_json_text(text, "answer"); }

// A sample's value in Prometheus text, found by its name (the first of the
// family when it has labels); -1 if absent.
double sample(const std::string& metrics, const std::string& name) {
    for (const std::string& line : tooltest::lines_of(metrics))
        if (line.compare(0, name.size() + 1, name + " ") == 0 ||
            line.compare(0, name.size() + 1, name + "{") == 0)
            return std::stod(line.substr(line.rfind(' ') + 1));
    return -1;
}

// `metrics` read by the Prometheus client library's own parser (its
// families as parse_metrics.py prints them); null when it does not parse.
Json::Value families_of(const TempDir& dir, const std::string& metrics) {
    const std::string path = dir / "metrics.txt";
    std::ofstream(path) << metrics;
    const std::string command = std::string(VOVA_PYTHON) + " " + VOVA_PARSE_METRICS + " " + path +
                                " > " + dir / "families.json" + " 2> " + dir / "parse.err";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << tooltest::read_text(dir / "parse.err");
        return Json::Value();
    }
    return json_of(tooltest::read_text(dir / "families.json"));
}

// What the run printed (--format json): the alarms that began and ended, by round.
struct AlarmLine {
    int round;
    bool begins;
    std::string key, id, text;
};
std::vector<AlarmLine> alarm_lines(const std::string& out) {
    std::vector<AlarmLine> lines;
    for (const std::string& text : tooltest::lines_of(out)) {
        const Json::Value line = tool::parse_json_text(text, "output");
        if (!line.isMember("alarm")) continue;
        lines.push_back({line["round"].asInt(), line["alarm"].asString() == "begins",
                         line["key"].asString(), line["id"].asString(), line["text"].asString()});
    }
    return lines;
}

// /api/record is the latest record exactly as `vova-host decode` prints the
// record file of the same round; /api/alarms holds the alarms that the
// console reported as begun and not ended by its round, and those ended.
TEST(LiveApi, RecordAndAlarmsMatchTheRunsOwnOutput) {
    TempDir dir;
    LiveRun run(dir, {"--records", dir / "records", "--format", "json", "--rounds", "9",
                      "--interval", "0.4"});
    ASSERT_NE(run.port, 0) << run.host->err();

    tooltest::HttpResponse record;
    int round = 0;
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            record = http_get(run.port, "/api/record");
            if (record.status != 200) return false;
            round = std::stoi(record.headers["x-vova-round"]);
            return round >= 5;
        },
        kLimit));
    EXPECT_EQ(record.headers["content-type"], "application/json; charset=utf-8");
    const Json::Value alarms = json_of(http_get(run.port, "/api/alarms").body);

    ASSERT_TRUE(run.host->wait_for(kLimit)) << "still running";
    char name[40];
    std::snprintf(name, sizeof name, "vova-%020d.rec", round);
    Child decode(VOVA_HOST_PROGRAM, {"decode", dir / ("records/" + std::string(name))},
                 dir / "decode.out", dir / "decode.err");
    ASSERT_TRUE(decode.wait_for(kLimit));
    EXPECT_EQ(record.body, decode.out()) << decode.err();

    const int alarms_round = alarms["round"].asInt();
    ASSERT_GE(alarms_round, round);
    std::map<std::string, AlarmLine> on;
    std::vector<std::string> ended;  // newest first
    for (const AlarmLine& line : alarm_lines(run.host->out())) {
        if (line.round > alarms_round) break;
        if (line.begins) {
            on[line.key] = line;
        } else {
            on.erase(line.key);
            ended.insert(ended.begin(), line.key);
        }
    }
    ASSERT_FALSE(ended.empty()) << "the cabinet's cycle ends its first alarms in round 4";
    std::set<std::string> shown_on;
    for (const Json::Value& alarm : alarms["on"]) {
        const std::string key = alarm["key"].asString();
        ASSERT_EQ(on.count(key), 1u) << key;
        EXPECT_EQ(alarm["id"].asString(), on[key].id);
        EXPECT_EQ(alarm["text"].asString(), on[key].text);
        EXPECT_EQ(alarm["since_round"].asInt(), on[key].round);
        shown_on.insert(key);
    }
    EXPECT_EQ(shown_on.size(), on.size());
    std::vector<std::string> shown_ended;
    for (const Json::Value& alarm : alarms["ended"]) shown_ended.push_back(alarm["key"].asString());
    EXPECT_EQ(shown_ended, ended);
}

// /metrics parses as Prometheus text with the Prometheus client's own
// parser, every family with HELP and TYPE, and its figures agree with each
// other and with the alarms of the same round.
TEST(LiveApi, MetricsParseAsPrometheusText) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5", "--name", "west"});
    ASSERT_NE(run.port, 0) << run.host->err();

    std::string metrics;
    Json::Value alarms, view;
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            // A round between the two /metrics answers would mix two rounds.
            const std::string before = http_get(run.port, "/metrics").body;
            alarms = json_of(http_get(run.port, "/api/alarms").body);
            view = json_of(http_get(run.port, "/api/view").body);
            metrics = http_get(run.port, "/metrics").body;
            return sample(metrics, "vova_rounds_total") >= 3 &&
                   sample(before, "vova_last_round") == sample(metrics, "vova_last_round") &&
                   sample(metrics, "vova_last_round") == alarms["round"].asDouble() &&
                   view["round"] == alarms["round"];
        },
        kLimit));
    const Json::Value families = families_of(dir, metrics);
    ASSERT_TRUE(families.isObject());

    const std::map<std::string, std::string> expected_types = {
        {"vova_rounds", "counter"},       {"vova_failed_rounds", "counter"},
        {"vova_reads", "counter"},        {"vova_failed_reads", "counter"},
        {"vova_retries", "counter"},      {"vova_reconnects", "counter"},
        {"vova_last_round", "gauge"},     {"vova_last_round_seconds", "gauge"},
        {"vova_alarms_active", "gauge"},  {"vova_live_clients", "gauge"},
        {"vova_voltage_volts", "gauge"},  {"vova_current_amperes", "gauge"},
        {"vova_frequency_hertz", "gauge"}, {"vova_power_watts", "gauge"},
        {"vova_energy_joules", "gauge"},  {"vova_ratio", "gauge"},
        {"vova_feed_current_amperes", "gauge"}, {"vova_feed_switch_open", "gauge"},
        {"vova_last_round_timestamp_seconds", "gauge"}, {"vova_cabinet_up", "gauge"},
    };
    for (const auto& [family, type] : expected_types) {
        ASSERT_TRUE(families.isMember(family)) << family;
        EXPECT_EQ(families[family]["type"].asString(), type) << family;
    }
    const auto value = [&](const char* family, const char* name, std::string labels = "") {
        const std::string key = std::string(name) + "{cabinet=\"west\"" + labels + "}";
        EXPECT_TRUE(families[family]["samples"].isMember(key)) << key;
        return families[family]["samples"][key].asDouble();
    };
    // The pages following are the run's, not the cabinet's: one sample, no label.
    EXPECT_EQ(families["vova_live_clients"]["samples"].getMemberNames(),
              std::vector<std::string>{"vova_live_clients"});
    EXPECT_EQ(value("vova_reads", "vova_reads_total"), 26 * value("vova_rounds", "vova_rounds_total"));
    EXPECT_EQ(value("vova_failed_reads", "vova_failed_reads_total"), 0);
    EXPECT_EQ(value("vova_failed_rounds", "vova_failed_rounds_total"), 0);
    EXPECT_EQ(value("vova_cabinet_up", "vova_cabinet_up"), 1);
    EXPECT_EQ(value("vova_alarms_active", "vova_alarms_active"), alarms["on"].size());
    EXPECT_GT(value("vova_last_round_seconds", "vova_last_round_seconds"), 0);
    EXPECT_LT(value("vova_last_round_seconds", "vova_last_round_seconds"), 10);
    EXPECT_EQ(value("vova_last_round_timestamp_seconds", "vova_last_round_timestamp_seconds") * 1000,
              view["at_ms"].asDouble());

    // Every reading the page shows, in the base unit its family names, as
    // the shortest decimal that reads back as the record's single-precision
    // value.
    const std::map<std::string, std::pair<const char*, double>> by_unit = {
        {"V", {"vova_voltage_volts", 1}},     {"A", {"vova_current_amperes", 1}},
        {"Hz", {"vova_frequency_hertz", 1}},  {"kW", {"vova_power_watts", 1000}},
        {"kWh", {"vova_energy_joules", 3.6e6}}, {"", {"vova_ratio", 1}},
    };
    ASSERT_GT(view["readings"].size(), 0u);
    for (const Json::Value& reading : view["readings"]) {
        const auto& [family, scale] = by_unit.at(reading["unit"].asString());
        const double got = value(family, family, ",reading=\"" + reading["key"].asString() + "\"");
        EXPECT_EQ(static_cast<float>(got / scale), reading["value"].asFloat())
            << reading["key"].asString() << " " << got;
    }
    ASSERT_EQ(view["feeds"].size(), 144u);
    for (const Json::Value& feed : view["feeds"]) {
        const std::string position = ",position=\"" + feed["name"].asString() + "\"";
        EXPECT_EQ(static_cast<float>(value("vova_feed_current_amperes",
                                           "vova_feed_current_amperes", position)),
                  feed["current"].asFloat())
            << position;
        EXPECT_EQ(value("vova_feed_switch_open", "vova_feed_switch_open", position),
                  feed["switch_open"].asBool() ? 1 : 0)
            << position;
    }
}

// A cabinet that stops answering is down in /metrics: vova_cabinet_up 0,
// its readings gone (as a target's series end when it cannot be scraped),
// the time of its last record and its link's figures kept; answering
// again, it is up with its readings back.
TEST(LiveApi, DownCabinetsReadingsVanish) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5", "--name", "west", "--timeout", "300", "--retries", "0"});
    ASSERT_NE(run.port, 0) << run.host->err();
    const std::vector<std::string> readings = {
        "vova_voltage_volts", "vova_current_amperes", "vova_frequency_hertz", "vova_power_watts",
        "vova_energy_joules", "vova_ratio", "vova_feed_current_amperes", "vova_feed_switch_open",
        "vova_alarms_active"};
    Json::Value families;
    const auto up_is = [&](double up) {
        return tooltest::eventually(
            [&] {
                families = families_of(dir, http_get(run.port, "/metrics").body);
                return families["vova_cabinet_up"]["samples"]["vova_cabinet_up{cabinet=\"west\"}"] == up;
            },
            kLimit);
    };
    ASSERT_TRUE(up_is(1));
    for (const std::string& family : readings) EXPECT_TRUE(families.isMember(family)) << family;

    const auto stopped_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
    run.sim->send(SIGTERM);
    ASSERT_TRUE(run.sim->wait_for(10s));
    ASSERT_TRUE(up_is(0));
    for (const std::string& family : readings) EXPECT_FALSE(families.isMember(family)) << family;
    const auto kept = [&](const char* family, const char* name) {
        const Json::Value value = families[family]["samples"][std::string(name) + "{cabinet=\"west\"}"];
        EXPECT_TRUE(value.isNumeric()) << name;
        return value.asDouble();
    };
    const double record_s = kept("vova_record_timestamp_seconds", "vova_record_timestamp_seconds");
    EXPECT_LE(record_s * 1000, stopped_ms + 1) << "the last record came before the cabinet stopped";
    EXPECT_GT(record_s * 1000, stopped_ms - 10000);
    EXPECT_GT(kept("vova_failed_rounds", "vova_failed_rounds_total"), 0);
    EXPECT_GT(kept("vova_rounds", "vova_rounds_total"), 0);
    const Json::Value view = json_of(http_get(run.port, "/api/view").body);
    EXPECT_EQ(view["state"].asString(), "failing");
    EXPECT_EQ(view["record_at_ms"].asInt64(), std::llround(record_s * 1000));

    Child again(VOVA_SIM_PROGRAM, {"--tcp", "127.0.0.1:" + run.sim_port}, dir / "sim2.out", dir / "sim2.err");
    ASSERT_TRUE(up_is(1));
    for (const std::string& family : readings) EXPECT_TRUE(families.isMember(family)) << family;
}

// Read-only: what the server answers to each method and path.
TEST(LiveApi, ServesOnlyWhatItShould) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5"});
    ASSERT_NE(run.port, 0) << run.host->err();
    ASSERT_TRUE(tooltest::eventually([&] { return http_get(run.port, "/api/record").status == 200; },
                                     kLimit));
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* type;  // of the answer, when it is 200
    };
    const Case cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/app.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/uPlot.iife.min.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/api/view", 200, "application/json; charset=utf-8"},
        {"GET", "/api/trend?series=in_current_a%2CQ2F72", 200, "application/json; charset=utf-8"},
        {"HEAD", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"GET", "/nothing-here", 404, nullptr},
        {"GET", "/../README.md", 404, nullptr},
        {"POST", "/api/record", 405, nullptr},
        {"PUT", "/", 405, nullptr},
        {"DELETE", "/api/alarms", 405, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        tooltest::HttpResponse response = tooltest::http_request(run.port, c.method, c.target);
        EXPECT_EQ(response.status, c.status);
        if (c.type != nullptr) {
            EXPECT_EQ(response.headers["content-type"], c.type);
        }
        if (std::string(c.method) == "HEAD") {
            EXPECT_EQ(response.body, "");
        }
    }
    // The trend's names as a page sends them (commas percent-encoded or not);
    // unknown names are left out.
    for (const char* query : {"in_current_a,Q2F72,nonsense", "in_current_a%2CQ2F72%2Cnonsense"}) {
        SCOPED_TRACE(query);
        const Json::Value trend = json_of(http_get(run.port, std::string("/api/trend?series=") + query).body);
        EXPECT_EQ(trend["series"].getMemberNames(), (std::vector<std::string>{"Q2F72", "in_current_a"}));
        EXPECT_GE(trend["t"].size(), 1u);
        EXPECT_EQ(trend["series"]["Q2F72"].size(), trend["t"].size());
        EXPECT_TRUE(trend["series"]["Q2F72"][0].isDouble());
    }
}

// The status a request on `c` to follow the updates is answered with (0:
// none); `c` is left open, and streaming when 200.
int follow(Connection& c, std::string& got) {
    c.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    c.receive(got, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, kLimit);
    const auto response = tooltest::parse_response(got);
    return response ? response->status : 0;
}

// Sixteen pages may follow the updates, at most eight from one address: the
// ninth from an address is answered 503 while another address still gets
// its page, the seventeenth 503 from any address, until one of them goes.
TEST(LiveApi, PagesFollowingAreBounded) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.2"});
    ASSERT_NE(run.port, 0) << run.host->err();
    std::vector<std::unique_ptr<Connection>> pages;
    const auto page_from = [&](const char* from) {
        pages.push_back(std::make_unique<Connection>(run.port, 0, from));
        std::string got;
        const int status = follow(*pages.back(), got);
        if (status == 200) {
            EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
        }
        return status;
    };
    for (int i = 0; i < 8; ++i) ASSERT_EQ(page_from("127.0.0.2"), 200) << i;
    {
        Connection extra(run.port, 0, "127.0.0.2");
        std::string got;
        EXPECT_EQ(follow(extra, got), 503) << "a ninth page from one address";
        EXPECT_NE(got.find("Retry-After: 5\r\n"), std::string::npos) << got;
    }
    for (int i = 0; i < 8; ++i) ASSERT_EQ(page_from("127.0.0.3"), 200) << i;
    {
        Connection extra(run.port, 0, "127.0.0.4");
        std::string got;
        EXPECT_EQ(follow(extra, got), 503) << "a seventeenth page";
    }
    pages.front()->close();
    EXPECT_TRUE(tooltest::eventually(
        [&] {
            Connection again(run.port, 0, "127.0.0.4");
            std::string got;
            return follow(again, got) == 200;
        },
        kLimit));
}

// Pages from one address that never read (each reconnecting when refused)
// hold their half of the streams only: a page from another address gets
// its stream and its updates throughout. Once their writes stall they are
// dropped within seconds, and their address is answered 429 for a while.
TEST(LiveApi, PagesThatDoNotReadAreDroppedAndWait) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.05"});
    ASSERT_NE(run.port, 0) << run.host->err();
    std::vector<std::unique_ptr<Connection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<Connection>(run.port, 4096, "127.0.0.2"));
        ASSERT_TRUE(stalled.back()->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    Connection reader(run.port);
    std::string head;
    ASSERT_EQ(follow(reader, head), 200);
    std::atomic<int> updates{0};
    std::atomic<bool> stop{false};
    std::thread reading([&] {  // reads all along, counting the updates
        while (!stop) {
            std::string got;
            reader.receive(got, [](const std::string&) { return false; }, 200ms);
            for (std::size_t at = got.find("event: round"); at != std::string::npos;
                 at = got.find("event: round", at + 1))
                ++updates;
        }
    });
    // Refused (503) while they hold their streams; 429 once they are dropped.
    tooltest::HttpResponse refused;
    const auto began = std::chrono::steady_clock::now();
    const bool dropped = tooltest::eventually(
        [&] {
            Connection again(run.port, 0, "127.0.0.2");
            std::string got;
            const int status = follow(again, got);
            EXPECT_TRUE(status == 503 || status == 429) << status << " " << got;
            if (status != 429) return false;
            refused = *tooltest::parse_response(got);
            return true;
        },
        kLimit);
    const int updates_when_dropped = updates;
    std::this_thread::sleep_for(1s);
    stop = true;
    reading.join();
    ASSERT_TRUE(dropped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "pages that do not read were held too long";
    const int wait = std::stoi(refused.headers["retry-after"]);
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 30);
    EXPECT_GT(updates_when_dropped, 0);
    EXPECT_GT(updates, updates_when_dropped) << "the page that reads stopped getting updates";
    for (auto& connection : stalled) {  // closed by the server: the end comes after what was queued
        std::string rest;
        connection->receive(rest, [](const std::string&) { return false; }, 10s);
        char byte;
        const ssize_t more = ::recv(connection->fd(), &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(more == 0 || (more < 0 && errno != EAGAIN && errno != EWOULDBLOCK));
    }
}

// A request from `from` on a connection of its own; its status, 0 for none.
int status_from(int port, const char* from) {
    Connection connection(port, 0, from);
    connection.send("GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string text;
    connection.receive(text, [](const std::string&) { return false; }, 3s);
    const auto response = tooltest::parse_response(text);
    return response ? response->status : 0;
}

// Connections are bounded, 64 per address and 256 in all: with 64 idle from
// one address its next is answered 503 at once while another address is
// served; with 256 idle from four, the next from a fifth is answered 503,
// and with one of them gone a request is served.
TEST(LiveApi, IdleConnectionsAreBounded) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5"});
    ASSERT_NE(run.port, 0) << run.host->err();
    ASSERT_TRUE(tooltest::eventually([&] { return http_get(run.port, "/api/view").status == 200; },
                                     kLimit));
    std::vector<std::unique_ptr<Connection>> idle;
    const auto hold = [&](const char* from) {
        for (int i = 0; i < 64; ++i) {
            idle.push_back(std::make_unique<Connection>(run.port, 0, from));
            ASSERT_TRUE(idle.back()->open()) << from << " " << i;
        }
    };
    hold("127.0.0.2");
    // The server counts a connection once it has accepted it.
    EXPECT_TRUE(tooltest::eventually([&] { return status_from(run.port, "127.0.0.2") == 503; }, 5s))
        << "64 idle connections did not fill their address's share";
    EXPECT_EQ(status_from(run.port, "127.0.0.1"), 200) << "one address's share held another up";
    hold("127.0.0.3");
    hold("127.0.0.4");
    hold("127.0.0.5");
    tooltest::HttpResponse over;
    EXPECT_TRUE(tooltest::eventually(
        [&] {
            over = tooltest::http_request(run.port, "GET", "/api/view", 3s);
            return over.status == 503;
        },
        5s))
        << "256 idle connections did not fill the server's connection bound";
    EXPECT_EQ(over.headers["retry-after"], "5");
    idle.front()->close();
    EXPECT_TRUE(tooltest::eventually(
        [&] { return http_get(run.port, "/api/view").status == 200; }, 5s))
        << "255 idle connections left no room for a request";
}

// 100 slow clients from two addresses, half of them trickling a request a
// byte at a time and half sending nothing, leave the page answering; each
// is closed once it has had a few seconds for its request.
TEST(LiveApi, SlowClientsLeaveThePageAnswering) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5"});
    ASSERT_NE(run.port, 0) << run.host->err();
    ASSERT_TRUE(tooltest::eventually([&] { return http_get(run.port, "/api/view").status == 200; },
                                     kLimit));
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<Connection>(run.port, 0, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(slow.back()->open()) << i;
    }
    const std::string request = "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t byte = 0; byte < 8; ++byte) {
        for (std::size_t i = 0; i < slow.size(); i += 2) slow[i]->send(request.substr(byte, 1));
        const tooltest::HttpResponse answer = tooltest::http_request(run.port, "GET", "/api/view", 3s);
        EXPECT_EQ(answer.status, 200) << "with 100 slow clients, at byte " << byte;
        std::this_thread::sleep_for(400ms);
    }
    // Closed by the server: a read meets the end (or a reset), not silence.
    std::size_t closed = 0;
    for (auto& connection : slow) {
        std::string got;
        connection->receive(got, [](const std::string&) { return false; }, 8s);
        pollfd p{connection->fd(), POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 0) == 1 && ::recv(connection->fd(), &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
    }
    EXPECT_EQ(closed, slow.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// Host: must name the address served, localhost (on loopback) or a name
// given with --http-host; any other is answered 421, whatever its case or
// port.
// The status of a request for `target` naming `host` in Host: (none: no
// Host header at all), 0 for no answer.
int status_for_host(int port, const char* host, const std::string& target = "/api/view") {
    Connection connection(port);
    if (!connection.open()) return 0;
    connection.send("GET " + target + " HTTP/1.1\r\n" +
                    (host == nullptr ? std::string() : "Host: " + std::string(host) + "\r\n") +
                    "Connection: close\r\n\r\n");
    std::string text;
    connection.receive(text, [](const std::string&) { return false; }, 10s);
    const auto response = tooltest::parse_response(text);
    return response ? response->status : 0;
}

TEST(LiveApi, ForeignHostIsRefused) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5", "--http-host", "Cabinet-7.site.example"});
    ASSERT_NE(run.port, 0) << run.host->err();
    const std::string port = std::to_string(run.port);
    const struct {
        const char* host;  // nullptr: no Host header at all
        int status;
    } cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:PORT", 200},
        {"localhost:PORT", 200},
        {"LOCALHOST", 200},
        {"cabinet-7.site.example", 200},
        {"cabinet-7.site.example.:8443", 200},
        {"attacker.example:PORT", 421},
        {"127.0.0.2:PORT", 421},
        {"[::1]:PORT", 421},
        {"cabinet-7.site.example.attacker.example", 421},
        {"", 421},
        {nullptr, 400},
    };
    for (const auto& c : cases) {
        std::string host = c.host == nullptr ? "(none)" : c.host;
        if (host.find("PORT") != std::string::npos) host.replace(host.find("PORT"), 4, port);
        SCOPED_TRACE(host);
        EXPECT_EQ(status_for_host(run.port, c.host == nullptr ? nullptr : host.c_str()), c.status);
    }
}

// A request the server will not take is answered with why, before the
// connection closes: two Host headers 400, a target or header beyond 8 KiB
// 431, a body beyond 1 KiB 413 (also while the client is still sending it).
TEST(LiveApi, MalformedRequestsAreAnsweredBeforeClosing) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0.5"});
    ASSERT_NE(run.port, 0) << run.host->err();
    const std::string big(9 * 1024, 'a');
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"two Host headers", "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", 400},
        {"the same Host twice", "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"a long target", "GET /api/view?" + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431},
        {"a long header", "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + big + "\r\n\r\n", 431},
        {"a long body", "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(big.size()) + "\r\n\r\n" + big, 413},
        {"a long body, chunked", "GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2400\r\n" +
                                     big + "\r\n0\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection(run.port);
        ASSERT_TRUE(connection.open());
        connection.send(c.request);
        std::string text;
        connection.receive(text, [](const std::string&) { return false; }, 10s);
        auto response = tooltest::parse_response(text);
        ASSERT_TRUE(response.has_value()) << text;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->headers["connection"], "close");
        char byte;
        const ssize_t more = ::recv(connection.fd(), &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(more == 0 || (more < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            << "still open 10 s after the answer";
    }
    EXPECT_EQ(http_get(run.port, "/api/view").status, 200);
}

// On the wildcard address the console says that every address serves the
// page, and a request to one of them by its own address is answered.
TEST(LiveApi, WildcardAddressIsSaidOnTheConsole) {
    TempDir dir;
    Child host(VOVA_HOST_PROGRAM, {"--simulate", "--rounds", "0", "--interval", "0.5", "--http", "0.0.0.0:0"},
               dir / "host.out", dir / "host.err");
    int port = 0;
    const std::string marker = "live page on http://0.0.0.0:";
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            const std::string out = host.out() + host.err();
            const std::size_t at = out.find(marker);
            if (at == std::string::npos) return false;
            port = std::stoi(out.substr(at + marker.size()));
            return out.find("the live page listens on every address of this machine") !=
                   std::string::npos;
        },
        kLimit))
        << host.out() << host.err();
    EXPECT_EQ(http_get(port, "/api/alarms").status, 200);
}

// A page that connects and never reads: its updates pile up to what the
// kernel holds, then rounds go on regardless, another page keeps getting
// them, and the run still stops at once when asked.
TEST(LiveApi, StalledPageHoldsNoRoundUp) {
    TempDir dir;
    LiveRun run(dir, {"--interval", "0"});
    ASSERT_NE(run.port, 0) << run.host->err();

    Connection stalled(run.port, 4096, "127.0.0.2");
    ASSERT_TRUE(stalled.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Its receive queue fills and stops growing: the server's writes to it stall.
    int queued = -1;
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            int before = 0;
            ioctl(stalled.fd(), FIONREAD, &before);
            std::this_thread::sleep_for(1s);
            ioctl(stalled.fd(), FIONREAD, &queued);
            return queued > 0 && queued == before;
        },
        kLimit));

    const double rounds_before = sample(http_get(run.port, "/metrics").body, "vova_rounds_total");
    Connection reader(run.port);
    ASSERT_TRUE(reader.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string events;
    const auto rounds_in = [](const std::string& text) {
        std::set<int> rounds;
        for (std::size_t at = text.find("data: {"); at != std::string::npos;
             at = text.find("data: {", at + 1)) {
            const std::size_t end = text.find("\n\n", at);
            if (end == std::string::npos) break;
            rounds.insert(json_of(text.substr(at + 6, end - at - 6))["round"].asInt());
        }
        return rounds;
    };
    EXPECT_TRUE(reader.receive(
        events, [&](const std::string& text) { return rounds_in(text).size() >= 5; }, kLimit));
    std::this_thread::sleep_for(2s);
    const double rounds_after = sample(http_get(run.port, "/metrics").body, "vova_rounds_total");
    EXPECT_GE(rounds_after - rounds_before, 5) << rounds_before << " -> " << rounds_after;
    int still_queued = 0;
    ioctl(stalled.fd(), FIONREAD, &still_queued);
    EXPECT_EQ(still_queued, queued) << "the stalled page was written to meanwhile";

    run.host->send(SIGTERM);
    const auto exit = run.host->wait_for(10s);
    ASSERT_TRUE(exit) << "a stalled page held the stop up";
    EXPECT_EQ(exit->signal, 0) << "it ended by itself";
}

}  // namespace

namespace {

// A site of three cabinets behind one Modbus TCP port (vova-sim serving
// units 1 to 3), and vova-host running it with the live page; `more` is
// added to the site file, `args` to the command line.
struct SiteRun {
    std::unique_ptr<Child> sim;
    std::unique_ptr<Child> host;
    int port = 0;

    explicit SiteRun(const TempDir& dir, const std::string& more = "",
                     std::vector<std::string> args = {}) {
        sim = std::make_unique<Child>(
            VOVA_SIM_PROGRAM,
            std::vector<std::string>{"--tcp", "127.0.0.1:0", "--unit", "1", "--unit", "2", "--unit", "3"},
            dir / "sim.out", dir / "sim.err");
        const std::string sim_port = tooltest::listening_port(*sim, kLimit);
        if (sim_port.empty()) return;
        const std::string file = dir / "site.yaml";
        std::ofstream(file) << "lines:\n"
                               "  gw: {tcp: \"127.0.0.1:" + sim_port + "\", timeout: 300, retries: 0}\n"
                               "cabinets:\n"
                               "  - {name: north, line: gw, unit: 1, interval: 0.5}\n"
                               "  - {name: south-east, line: gw, unit: 2, interval: 0.5}\n"
                               "  - {name: west, line: gw, unit: 3, interval: 0.5}\n"
                               "http: \"127.0.0.1:0\"\n" + more;
        args.insert(args.begin(), {"--site", file});
        host = std::make_unique<Child>(VOVA_HOST_PROGRAM, args, dir / "host.out", dir / "host.err");
        const std::string marker = "live page on http://127.0.0.1:";
        tooltest::eventually(
            [&] {
                const std::string out = host->out() + host->err();
                const std::size_t at = out.find(marker);
                if (at == std::string::npos) return false;
                port = std::stoi(out.substr(at + marker.size()));
                return true;
            },
            kLimit);
    }
};

// A site's page: the overview carries every cabinet in the site's order,
// each cabinet's answers are its own, names are matched exactly, and
// /metrics carries every cabinet.
TEST(LiveSite, EveryCabinetHasItsOwnAnswers) {
    TempDir dir;
    SiteRun run(dir);
    ASSERT_NE(run.port, 0) << run.host->err();
    const std::vector<std::string> names{"north", "south-east", "west"};
    Json::Value overview;
    ASSERT_TRUE(tooltest::eventually(
        [&] {
            overview = json_of(http_get(run.port, "/api/cabinets").body);
            for (const Json::Value& card : overview["cabinets"])
                if (card["round"].asInt() < 2) return false;
            return overview["cabinets"].size() == 3;
        },
        kLimit))
        << tool::to_json_line(overview);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(overview["cabinets"][static_cast<int>(i)]["name"].asString(), names[i]);
        EXPECT_TRUE(overview["cabinets"][static_cast<int>(i)]["has_record"].asBool());
    }
    const struct {
        const char* target;
        int status;
        const char* cabinet;  // the view's, when 200
    } cases[] = {
        {"/api/cabinets/north/view", 200, "north"},
        {"/api/cabinets/south-east/view", 200, "south-east"},
        {"/api/cabinets/sou%74h%2Deast/view", 200, "south-east"},
        {"/api/cabinets/west/view", 200, "west"},
        {"/api/cabinets/North/view", 404, nullptr},
        {"/api/cabinets/south%20east/view", 404, nullptr},
        {"/api/cabinets/../cabinets/north/view", 404, nullptr},
        {"/api/cabinets/north%2F..%2Fwest/view", 404, nullptr},
        {"/api/view", 404, nullptr},
        {"/events", 404, nullptr},
        {"/api/cabinets/west/record", 200, nullptr},
        {"/api/cabinets/west/trend?series=Q1F1", 200, nullptr},
        {"/cabinets/south-east/", 200, nullptr},
        {"/cabinets/nobody/", 404, nullptr},
        {"/", 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const tooltest::HttpResponse response = http_get(run.port, c.target);
        EXPECT_EQ(response.status, c.status);
        if (c.cabinet != nullptr) {
            EXPECT_EQ(json_of(response.body)["cabinet"].asString(), c.cabinet);
        }
    }
    EXPECT_NE(http_get(run.port, "/").body.find("Site live"), std::string::npos);
    EXPECT_NE(http_get(run.port, "/cabinets/west/").body.find("/app.js"), std::string::npos);
    const std::string metrics = http_get(run.port, "/metrics").body;
    for (const std::string& name : names)
        EXPECT_NE(metrics.find("vova_feed_current_amperes{cabinet=\"" + name + "\",position=\"Q1F1\"}"),
                  std::string::npos)
            << name;
    std::size_t helps = 0;
    for (std::size_t at = 0; (at = metrics.find("# HELP vova_rounds_total ", at)) != std::string::npos; ++at)
        ++helps;
    EXPECT_EQ(helps, 1u);
}

// A site is served under the names its file's http-host gives and those of
// --http-host, as a run of one cabinet is under --http-host: any other
// name is answered 421.
TEST(LiveSite, ServedUnderTheNamesGiven) {
    TempDir dir;
    SiteRun run(dir, "http-host: [Plant-3.site.example, plant-3]\n", {"--http-host", "scrape.example"});
    ASSERT_NE(run.port, 0) << run.host->err();
    const struct {
        const char* host;
        int status;
    } cases[] = {
        {"127.0.0.1", 200},
        {"plant-3.site.example", 200},
        {"PLANT-3:8080", 200},
        {"scrape.example:9090", 200},
        {"plant-4", 421},
        {"site.example", 421},
        {nullptr, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host == nullptr ? "(none)" : c.host);
        EXPECT_EQ(status_for_host(run.port, c.host, "/api/cabinets"), c.status);
    }
}

}  // namespace
