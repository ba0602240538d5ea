// The simulated cabinet: which reads it answers, how its registers move
// from round to round, what a scenario does to them, and its exceptions as
// a Modbus master sees them on the wire.

#include <gtest/gtest.h>

#include <modbus.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "json_file.h"
#include "modbus_server.h"
#include "scenario.h"
#include "simulated_cabinet.h"

namespace {

using sim::Reply;
using sim::SimulatedCabinet;

sim::Scenario scenario_of(const std::string& json) {
    return sim::scenario_from_json(tool::parse_json_text(json, "scenario.json"), "scenario.json");
}

// Reads inside the polled ranges are answered; any read touching another
// register is refused as an illegal address, a bad count as an illegal value.
TEST(SimulatedCabinet, AnswersExactlyThePolledRegisters) {
    const struct {
        int start;
        int count;
        int exception;  // 0: answered
    } reads[] = {
        {100, 44, 0},  {132, 8, 0},  {99, 1, 2},   {143, 1, 0},   {143, 2, 2},  {650, 12, 0},
        {649, 2, 2},   {661, 2, 2},  {700, 72, 0}, {2212, 72, 0}, {2283, 1, 0}, {2283, 2, 2},
        {4741, 63, 0}, {4740, 1, 2}, {4803, 2, 2}, {4813, 12, 0}, {4804, 9, 2}, {4824, 1, 0},
        {4825, 1, 2},  {300, 10, 2}, {100, 0, 3},  {700, 126, 3},
    };
    SimulatedCabinet cabinet;
    for (const auto& read : reads) {
        SCOPED_TRACE(std::to_string(read.start) + "+" + std::to_string(read.count));
        const Reply reply = cabinet.answer_read(read.start, read.count);
        if (read.exception == 0) {
            EXPECT_EQ(reply.kind, Reply::Kind::kRegisters);
            EXPECT_EQ(reply.words.size(), static_cast<std::size_t>(read.count));
        } else {
            EXPECT_EQ(reply.kind, Reply::Kind::kException);
            EXPECT_EQ(reply.exception_code, read.exception);
        }
    }
}

// A round begins with each answered read at register 100, and only then do
// the registers move; reads elsewhere see the round's values unchanged.
TEST(SimulatedCabinet, RegistersMoveOnlyWhenARoundBegins) {
    SimulatedCabinet cabinet;
    cabinet.keep_round_snapshots();
    const sim::RegisterBank before = cabinet.registers();
    cabinet.answer_read(700, 72);
    cabinet.answer_read(100, 45);  // refused: no round
    EXPECT_EQ(cabinet.rounds(), 0);
    EXPECT_TRUE(cabinet.registers() == before);

    cabinet.answer_read(100, 44);
    const sim::RegisterBank first = cabinet.registers();
    EXPECT_EQ(cabinet.rounds(), 1);
    EXPECT_FALSE(first == before);
    const Reply block = cabinet.answer_read(844, 72);
    for (int i = 0; i < 72; ++i) EXPECT_EQ(block.words[i], first.get(844 + i));
    EXPECT_TRUE(cabinet.registers() == first);

    cabinet.answer_read(100, 44);
    const auto snapshots = cabinet.round_snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].round, 1);
    EXPECT_TRUE(snapshots[0].registers == first);
    EXPECT_EQ(snapshots[1].round, 2);
    EXPECT_FALSE(snapshots[1].registers == first);
}

// Within one cycle every status bit that the cabinet moves is both set and
// cleared, so each of its alarms begins and ends.
TEST(SimulatedCabinet, StatusBitsComeAndGoWithinACycle) {
    SimulatedCabinet cabinet;
    const std::vector<int> status_registers = {650,  651,  653,  654,  656,  657,  659,  661,
                                               4741, 4759, 4777, 4795, 4813, 4822, 4823, 4824};
    std::set<std::pair<int, int>> seen_set, seen_clear_after_set;
    std::set<std::pair<int, int>> set_now;
    for (int round = 1; round <= 2 * sim::kBlinkCycle; ++round) {
        cabinet.answer_read(100, 44);
        const sim::RegisterBank regs = cabinet.registers();
        for (int first : status_registers) {
            const int words = first >= 4741 && first <= 4813 ? 9 : 1;  // the feed-out sets
            for (int reg = first; reg < first + words; ++reg)
                for (int bit = 0; bit < 16; ++bit) {
                    const std::pair<int, int> at{reg, bit};
                    if ((regs.get(reg) >> bit) & 1) {
                        seen_set.insert(at);
                        set_now.insert(at);
                    } else if (set_now.erase(at)) {
                        seen_clear_after_set.insert(at);
                    }
                }
        }
    }
    EXPECT_GE(seen_set.size(), 3u) << "some alarms come up";
    EXPECT_EQ(seen_clear_after_set, seen_set) << "and every one of them goes away again";
}

// A scenario pins the registers it names; the others keep moving unless
// "changes" is false; "fill" pins every register.
TEST(SimulatedCabinet, ScenarioPinsRegisters) {
    SimulatedCabinet pinned(scenario_of(R"({"registers": {"650": 4660, "4813": [1, 2, 3]}})"));
    SimulatedCabinet plain;
    for (int round = 0; round < 3; ++round) {
        pinned.answer_read(100, 44);
        plain.answer_read(100, 44);
        const sim::RegisterBank regs = pinned.registers();
        EXPECT_EQ(regs.get(650), 4660);
        EXPECT_EQ(regs.get(4813), 1);
        EXPECT_EQ(regs.get(4814), 2);
        EXPECT_EQ(regs.get(4815), 3);
        EXPECT_EQ(regs.get(103), plain.registers().get(103)) << "unpinned registers move as usual";
    }

    SimulatedCabinet frozen(scenario_of(R"({"changes": false})"));
    const sim::RegisterBank at_start = frozen.registers();
    for (int round = 0; round < 3; ++round) frozen.answer_read(100, 44);
    EXPECT_TRUE(frozen.registers() == at_start);

    SimulatedCabinet filled(scenario_of(R"({"fill": 7, "registers": {"118": 5000}})"));
    for (int round = 0; round < 3; ++round) filled.answer_read(100, 44);
    for (int reg = sim::RegisterBank::kFirst; reg <= sim::RegisterBank::kLast; ++reg)
        ASSERT_EQ(filled.registers().get(reg), reg == 118 ? 5000 : 7) << reg;
}

// Scenario mistakes are refused with a reason that names the file.
TEST(Scenario, MistakesAreRefusedWithAReason) {
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"([1])", "a scenario is a JSON object"},
        {R"({"regs": {}})", "unknown key \"regs\""},
        {R"({"registers": {"99": 1}})", "\"99\" is not a register from 100 to 4824"},
        {R"({"registers": {"4825": 1}})", "\"4825\" is not a register"},
        {R"({"registers": {"1x": 1}})", "\"1x\" is not a register"},
        {R"({"registers": {"650": 65536}})", "an integer from 0 to 65535"},
        {R"({"registers": {"650": -1}})", "an integer from 0 to 65535"},
        {R"({"registers": {"650": "1"}})", "an integer from 0 to 65535"},
        {R"({"registers": {"4823": [1, 2, 3]}})", "run past register 4824"},
        {R"({"registers": {"650": [1, 2], "651": 5}})", "register 651 is set twice"},
        {R"({"registers": [1]})", "\"registers\" must be an object"},
        {R"({"changes": 0})", "\"changes\" is true or false"},
        {R"({"fill": 1.5})", "an integer from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            scenario_of(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const tool::InputError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("scenario.json: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

// Over TCP a master gets the registers, an illegal-address exception for an
// unpolled register and an illegal-function exception for a write.
TEST(ModbusServer, AnswersAndRefusesOnTheWire) {
    SimulatedCabinet cabinet(scenario_of(R"({"registers": {"650": [10, 11, 12]}})"));
    const auto server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    server->start();
    const std::string endpoint = server->endpoint();
    const int port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
    modbus_t* master = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(master, nullptr);
    modbus_set_response_timeout(master, 5, 0);
    ASSERT_EQ(modbus_connect(master), 0) << modbus_strerror(errno);

    uint16_t words[3] = {};
    EXPECT_EQ(modbus_read_registers(master, 650, 3, words), 3);
    EXPECT_EQ(words[0], 10);
    EXPECT_EQ(words[2], 12);
    EXPECT_EQ(modbus_read_registers(master, 662, 1, words), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(master, 650, 1), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(modbus_read_registers(master, 650, 1, words), 1) << "the connection stays usable";

    modbus_close(master);
    modbus_free(master);
    EXPECT_EQ(server->requests(), 4u);
}

// Several units on one port: each unit's faults are its own scenario's, and
// its rounds are counted from the requests to it alone, so one unit's
// requests neither fire nor use up another's faults.
TEST(ModbusServer, EachUnitHasItsOwnScenariosFaults) {
    SimulatedCabinet first(scenario_of(
        R"({"faults": [{"round": 1, "read": 1, "kind": "exception", "code": 3}]})"));
    SimulatedCabinet second(scenario_of(
        R"({"faults": [{"round": 1, "read": 1, "kind": "exception", "code": 6}]})"));
    SimulatedCabinet clean;
    const auto server = sim::serve_tcp(first, "127.0.0.1", 0);
    server->add_unit(1, first);
    server->add_unit(2, second);
    server->add_unit(3, clean);
    server->start();
    const std::string endpoint = server->endpoint();
    modbus_t* master = modbus_new_tcp("127.0.0.1", std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    ASSERT_NE(master, nullptr);
    modbus_set_response_timeout(master, 5, 0);
    ASSERT_EQ(modbus_connect(master), 0) << modbus_strerror(errno);

    // The first read of a round (44 registers at 100) to each unit in turn,
    // the faultless one first, then again: a second round for every unit.
    const struct {
        int unit;
        int error;  // 0: answered
    } reads[] = {{3, 0}, {2, EMBXSBUSY}, {1, EMBXILVAL}, {3, 0}, {2, 0}, {1, 0}};
    for (const auto& read : reads) {
        SCOPED_TRACE("unit " + std::to_string(read.unit));
        uint16_t words[44] = {};
        modbus_set_slave(master, read.unit);
        const int got = modbus_read_registers(master, 100, 44, words);
        if (read.error == 0) {
            EXPECT_EQ(got, 44) << modbus_strerror(errno);
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(errno, read.error) << modbus_strerror(errno);
        }
    }
    modbus_close(master);
    modbus_free(master);
    EXPECT_EQ(server->faults_injected(), 2u);
}

}  // namespace
