// vova-host polling a simulated cabinet over real Modbus, TCP and RTU: the
// records it publishes are the cabinet's registers of that round, decoded
// by the record's rules; its JSON lines and the decode command show every
// field by name.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "child_process.h"
#include "expected_record.h"
#include "json_file.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "simulated_cabinet.h"
#include "endpoint.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::port_of;
using tooltest::TempDir;

constexpr auto kRunLimit = 120s;

// Each record file holds, in offsets 0 to 5437, exactly the record of the
// cabinet round it came from, and a time stamp of its publication.
void expect_records_of_rounds(const std::vector<std::string>& files,
                              const std::vector<sim::RoundSnapshot>& rounds, uint32_t data_id) {
    ASSERT_LE(files.size(), rounds.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string image = tooltest::read_text(files[i]);
        ASSERT_EQ(image.size(), tooltest::kRecordSize);
        const std::string expected = tooltest::expected_record(rounds[i].registers, data_id);
        for (std::size_t at = 0; at < expected.size(); ++at)
            ASSERT_EQ(image[at], expected[at]) << "first difference at record offset " << at;
        EXPECT_LT(std::abs(tooltest::stamp_age_seconds(image, tooltest::kStampOffset)), 120.0);
    }
}

// Three rounds over TCP publish the cabinet's three rounds; JSON mode keeps
// standard output to JSON lines, with the data id the device was given.
TEST(PollingOverModbus, TcpRoundsPublishTheCabinetsRegisters) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    cabinet.keep_round_snapshots();
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();

    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", "127.0.0.1:" + port_of(server->endpoint()), "--rounds", "3", "--interval",
                "0", "--data-id", "6001", "--records", dir / "records", "--format", "json"},
               dir / "out", dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit) << "still running";
    ASSERT_EQ(exit->code, 0) << host.err();

    const auto files = tooltest::record_files(dir / "records");
    ASSERT_EQ(files.size(), 3u);
    expect_records_of_rounds(files, cabinet.round_snapshots(), 6001);

    std::vector<Json::Value> lines;
    for (const std::string& line : tooltest::lines_of(host.out()))
        lines.push_back(tool::parse_json_text(line, "a line of standard output"));
    unsigned records = 0;
    for (const Json::Value& line : lines) {
        if (!line.isMember("record")) continue;
        ++records;
        EXPECT_EQ(line["data_id"].asInt(), 5080) << "published under the device's fixed id";
        EXPECT_EQ(line["record"]["data_id"].asInt(), 6001);
        EXPECT_EQ(line["round"].asUInt(), records);
    }
    EXPECT_EQ(records, 3u);
    ASSERT_FALSE(lines.empty());
    const Json::Value& stats = lines.back()["statistics"];
    EXPECT_EQ(stats["rounds"].asInt(), 3);
    EXPECT_EQ(stats["reads"].asInt(), 3 * 26);
    EXPECT_EQ(stats["failed_reads"].asInt(), 0);
    EXPECT_NE(host.err().find("rvSize is 0"), std::string::npos)
        << "the plugin's own lines go to standard error in JSON mode";
}

// RTU framing on a pseudo-terminal, with a unit address other than 1.
TEST(PollingOverModbus, RtuRoundsOnAPseudoTerminal) {
    TempDir dir;
    sim::SimulatedCabinet cabinet;
    cabinet.keep_round_snapshots();
    const auto server = sim::serve_pty(cabinet, 7);
    server->start();

    Child host(VOVA_HOST_PROGRAM,
               {"--serial", server->endpoint(), "--baud", "19200", "--parity", "E", "--unit", "7",
                "--rounds", "2", "--interval", "0", "--records", dir / "records"},
               dir / "out", dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit) << "still running";
    ASSERT_EQ(exit->code, 0) << host.err();
    const auto files = tooltest::record_files(dir / "records");
    ASSERT_EQ(files.size(), 2u);
    expect_records_of_rounds(files, cabinet.round_snapshots(), 5080);
    EXPECT_NE(host.out().find("statistics: 2 rounds completed, 0 failed, 52 reads, 0 failed reads"),
              std::string::npos)
        << host.out();
}

// The record's fields as the record format gives them: name, offset, kind
// and number of elements.
struct Field {
    const char* name;
    std::size_t offset;
    char kind;  // 'i' uint32, 'f' float32, 'w' uint16, 't' time stamp
    unsigned count;
};

const Field kFields[] = {
    {"data_id", 0, 'i', 1},
    {"reg100_values", 4, 'f', 32},
    {"reg140_values", 132, 'f', 2},
    {"reg844_values", 140, 'f', 72},
    {"reg916_values", 428, 'f', 72},
    {"reg1564_values", 716, 'f', 72},
    {"reg1636_values", 1004, 'f', 72},
    {"reg700_values", 1292, 'f', 72},
    {"reg772_values", 1580, 'f', 72},
    {"reg988_values", 1868, 'f', 72},
    {"reg1060_values", 2156, 'f', 72},
    {"reg1132_values", 2444, 'f', 72},
    {"reg1204_values", 2732, 'f', 72},
    {"reg1276_values", 3020, 'f', 72},
    {"reg1348_values", 3308, 'f', 72},
    {"reg1420_values", 3596, 'f', 72},
    {"reg1492_values", 3884, 'f', 72},
    {"reg1708_values", 4172, 'f', 72},
    {"reg1852_values", 4460, 'f', 72},
    {"reg1996_values", 4748, 'f', 72},
    {"reg2140_values", 5036, 'f', 72},
    {"input_status", 5324, 'w', 1},
    {"input_status1", 5326, 'w', 1},
    {"line1_status", 5328, 'w', 1},
    {"line1_status1", 5330, 'w', 1},
    {"line2_status", 5332, 'w', 1},
    {"line2_status1", 5334, 'w', 1},
    {"switch_status", 5336, 'w', 1},
    {"reg660_word", 5338, 'w', 1},
    {"env_status", 5340, 'w', 1},
    {"feed_switch_status", 5342, 'w', 9},
    {"feed_current_ll_status", 5360, 'w', 9},
    {"feed_current_l_status", 5378, 'w', 9},
    {"feed_current_h_status", 5396, 'w', 9},
    {"feed_current_hh_status", 5414, 'w', 9},
    {"comm_fail_status", 5432, 'w', 1},
    {"output_comm_fail_status", 5434, 'w', 1},
    {"remote_comm_fail_status", 5436, 'w', 1},
    {"time_stamp", 5438, 't', 1},
};

void expect_element(const Json::Value& value, const Field& field, const std::string& image,
                    unsigned i) {
    switch (field.kind) {
        case 'i':
            EXPECT_EQ(value.asUInt(), tooltest::le32_at(image, field.offset + 4 * i));
            break;
        case 'f':
            // The printed decimal reads back as the very same float.
            EXPECT_EQ(static_cast<float>(value.asDouble()),
                      tooltest::float_at(image, field.offset + 4 * i));
            break;
        case 'w':
            EXPECT_EQ(value.asUInt(), tooltest::le16_at(image, field.offset + 2 * i));
            break;
        case 't': {
            char text[32];
            const auto* s = reinterpret_cast<const unsigned char*>(image.data()) + field.offset;
            std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                          unsigned{tooltest::le16_at(image, field.offset)}, unsigned{s[2]},
                          unsigned{s[3]}, unsigned{s[4]}, unsigned{s[5]}, unsigned{s[6]});
            EXPECT_EQ(value.asString(), text);
            break;
        }
    }
}

// decode prints every field of a published record by name, with the values
// the record's bytes hold; the JSON line of the same round says the same.
TEST(Decode, PrintsEveryFieldOfAPublishedRecord) {
    TempDir dir;
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--rounds", "1", "--records", dir / "records", "--format", "json"},
               dir / "out", dir / "err");
    const auto ran = host.wait_for(kRunLimit);
    ASSERT_TRUE(ran && ran->code == 0) << host.err();
    const auto files = tooltest::record_files(dir / "records");
    ASSERT_EQ(files.size(), 1u);
    const std::string image = tooltest::read_text(files[0]);

    Child decode(VOVA_HOST_PROGRAM, {"decode", files[0]}, dir / "decoded", dir / "decode-err");
    const auto decoded = decode.wait_for(kRunLimit);
    ASSERT_TRUE(decoded && decoded->code == 0) << decode.err();
    const Json::Value record = tool::parse_json_text(decode.out(), "decode output");

    ASSERT_EQ(record.size(), sizeof kFields / sizeof kFields[0]) << "no field more, none less";
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.name);
        ASSERT_TRUE(record.isMember(field.name));
        const Json::Value& value = record[field.name];
        if (field.count == 1) {
            expect_element(value, field, image, 0);
            continue;
        }
        ASSERT_EQ(value.size(), field.count);
        for (unsigned i = 0; i < field.count; ++i) expect_element(value[i], field, image, i);
    }

    const auto lines = tooltest::lines_of(host.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(tool::parse_json_text(lines.front(), "first line")["record"], record);
}

// The program vova-sim, polled by vova-host for two rounds: two records of
// 5,445 bytes and two rounds of 812 alarm signal calls in the log.
TEST(PollingOverModbus, TwoRoundsAgainstTheSimulatorProgram) {
    TempDir dir;
    Child simulator(VOVA_SIM_PROGRAM, {"--tcp", "127.0.0.1:0"}, dir / "sim-out", dir / "sim-err");
    const std::string port = tooltest::listening_port(simulator, 30s);
    ASSERT_FALSE(port.empty()) << simulator.err();

    Child host(VOVA_HOST_PROGRAM,
               {"--tcp", "127.0.0.1:" + port, "--rounds", "2", "--interval", "0.05", "--records",
                dir / "D", "--alarm-log", dir / "F"},
               dir / "out", dir / "err");
    const auto exit = host.wait_for(kRunLimit);
    ASSERT_TRUE(exit && exit->code == 0) << host.err();
    const auto files = tooltest::record_files(dir / "D");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) EXPECT_EQ(tooltest::read_text(file).size(), 5445u);
    EXPECT_EQ(tooltest::lines_of(tooltest::read_text(dir / "F")).size(), 1624u);

    simulator.send(SIGTERM);
    const auto stopped = simulator.wait_for(30s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, 0);
    EXPECT_NE(simulator.out().find("stopped after 2 rounds, 52 requests"), std::string::npos)
        << simulator.out();
}

}  // namespace
