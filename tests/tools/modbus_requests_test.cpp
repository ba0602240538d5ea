// What the Modbus TCP server answers to a request, from bytes to bytes with
// no socket: the registers of a cabinet's last round at their own
// addresses, and for everything else the exception a gateway gives, or a
// close for a header that is not Modbus TCP.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/modbus_requests.h"

namespace {

using namespace std::chrono_literals;
using vh::RegisterRead;
using vh::RegisterSnapshot;
using vh::RequestAnswer;
using vh::UnitRegisters;
using Kind = RequestAnswer::Kind;
using Clock = RegisterSnapshot::Clock;

const Clock::time_point kNow = Clock::time_point() + 1h;

// A register's value, told from its address alone.
uint16_t value_at(int address) { return static_cast<uint16_t>(address * 7 + 1); }

RegisterRead read_of(int start, int count) {
    RegisterRead read{start, {}};
    for (int i = 0; i < count; ++i) read.words.push_back(value_at(start + i));
    return read;
}

// Unit 1: two blocks of a cabinet's map, the second read in two touching
// reads given out of order; unit 2: a cabinet whose last round failed; unit
// 3: one whose registers are older than they may be. No other unit exists.
class Units {
public:
    Units() {
        auto fresh = std::make_shared<RegisterSnapshot>(
            RegisterSnapshot::of_reads({read_of(100, 44), read_of(825, 125), read_of(700, 125)}));
        fresh->fresh_until = kNow + 1s;
        auto old = std::make_shared<RegisterSnapshot>(*fresh);
        old->fresh_until = kNow - 1ms;
        fresh_ = fresh;
        old_ = old;
    }
    UnitRegisters operator()(int unit) const {
        if (unit == 1) return {true, fresh_};
        if (unit == 2) return {true, nullptr};
        if (unit == 3) return {true, old_};
        return {};
    }

private:
    std::shared_ptr<const RegisterSnapshot> fresh_, old_;
};

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// A request as a master frames it: transaction 0x1234, protocol 0, the
// length of unit and PDU, the unit, the PDU.
std::string request(int unit, const std::string& pdu) {
    const std::size_t length = pdu.size() + 1;
    return bytes({0x12, 0x34, 0, 0, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF),
                  unit}) +
           pdu;
}

std::string read_pdu(int function, int start, int count) {
    return bytes({function, start >> 8, start & 0xFF, count >> 8, count & 0xFF});
}

std::string exception_reply(int unit, int function, int code) {
    return bytes({0x12, 0x34, 0, 0, 0, 3, unit, function | 0x80, code});
}

std::string registers_reply(int unit, int start, int count) {
    std::string out = bytes({0x12, 0x34, 0, 0, (3 + 2 * count) >> 8, (3 + 2 * count) & 0xFF, unit,
                             3, 2 * count});
    for (int a = start; a < start + count; ++a) out += bytes({value_at(a) >> 8, value_at(a) & 0xFF});
    return out;
}

RequestAnswer answer(const std::string& frame) {
    const Units units;
    return vh::answer_request(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), units,
                              kNow);
}

struct Case {
    const char* why;
    std::string frame;
    std::string reply;  // empty: the connection is closed
};

// Each request of the table gets the reply its row builds from the rules,
// and takes exactly its own bytes.
TEST(ModbusRequests, EachRequestGetsTheReplyTheRulesGive) {
    const Case cases[] = {
        {"a whole block", request(1, read_pdu(3, 100, 44)), registers_reply(1, 100, 44)},
        {"one register", request(1, read_pdu(3, 143, 1)), registers_reply(1, 143, 1)},
        {"across two touching reads", request(1, read_pdu(3, 800, 125)), registers_reply(1, 800, 125)},
        {"the last register read", request(1, read_pdu(3, 949, 1)), registers_reply(1, 949, 1)},
        {"one past a block's end", request(1, read_pdu(3, 143, 2)), exception_reply(1, 3, 2)},
        {"before a block", request(1, read_pdu(3, 99, 2)), exception_reply(1, 3, 2)},
        {"in the gap between blocks", request(1, read_pdu(3, 500, 1)), exception_reply(1, 3, 2)},
        {"past the last register", request(1, read_pdu(3, 950, 1)), exception_reply(1, 3, 2)},
        {"past 65535", request(1, read_pdu(3, 65535, 2)), exception_reply(1, 3, 2)},
        {"count 0", request(1, read_pdu(3, 100, 0)), exception_reply(1, 3, 3)},
        {"count 126", request(1, read_pdu(3, 700, 126)), exception_reply(1, 3, 3)},
        {"a read PDU a byte short", request(1, read_pdu(3, 100, 1).substr(0, 4)), exception_reply(1, 3, 3)},
        {"a read PDU a byte long", request(1, read_pdu(3, 100, 1) + bytes({0})), exception_reply(1, 3, 3)},
        {"input registers", request(1, read_pdu(4, 100, 1)), exception_reply(1, 4, 1)},
        {"write one register", request(1, read_pdu(6, 100, 1)), exception_reply(1, 6, 1)},
        {"write registers", request(1, bytes({16, 0, 100, 0, 1, 2, 0, 7})), exception_reply(1, 16, 1)},
        {"a function code alone", request(1, bytes({0x2B})), exception_reply(1, 0x2B, 1)},
        {"a function with the exception bit", request(1, bytes({0x83})), exception_reply(1, 0x83, 1)},
        {"the last round failed", request(2, read_pdu(3, 100, 1)), exception_reply(2, 3, 0x0B)},
        {"registers too old", request(3, read_pdu(3, 100, 1)), exception_reply(3, 3, 0x0B)},
        {"a unit no cabinet has", request(9, read_pdu(3, 100, 1)), exception_reply(9, 3, 0x0A)},
        {"unit 0", request(0, read_pdu(3, 100, 1)), exception_reply(0, 3, 0x0A)},
        {"a write to a unit no cabinet has", request(9, read_pdu(6, 100, 1)), exception_reply(9, 6, 0x0A)},
        {"protocol id 1", bytes({0x12, 0x34, 0, 1, 0, 6, 1}) + read_pdu(3, 100, 1), ""},
        {"length 1: no function", bytes({0x12, 0x34, 0, 0, 0, 1, 1}), ""},
        {"length 255", bytes({0x12, 0x34, 0, 0, 0, 255, 1}) + std::string(254, '\0'), ""},
        {"length 65535", bytes({0x12, 0x34, 0, 0, 0xFF, 0xFF, 1}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const RequestAnswer a = answer(c.frame);
        if (c.reply.empty()) {
            EXPECT_EQ(a.kind, Kind::kClose);
            continue;
        }
        EXPECT_EQ(a.used, c.frame.size());
        EXPECT_EQ(a.reply, c.reply);
        EXPECT_EQ(a.kind, c.reply[7] & 0x80 ? Kind::kException : Kind::kRegisters);
    }
}

// A request cut anywhere is waited for, taking nothing; requests sent back
// to back are answered one at a time, each taking its own bytes.
TEST(ModbusRequests, PartialAndBackToBackRequests) {
    const std::string first = request(1, read_pdu(3, 100, 2));
    const std::string second = request(9, read_pdu(3, 100, 2));
    for (std::size_t cut = 0; cut < first.size(); ++cut) {
        const RequestAnswer a = answer(first.substr(0, cut));
        EXPECT_EQ(a.kind, Kind::kIncomplete) << cut;
        EXPECT_EQ(a.used, 0u) << cut;
    }
    const std::string both = first + second;
    const RequestAnswer a = answer(both);
    EXPECT_EQ(a.used, first.size());
    EXPECT_EQ(a.reply, registers_reply(1, 100, 2));
    const RequestAnswer b = answer(both.substr(a.used));
    EXPECT_EQ(b.reply, exception_reply(9, 3, 0x0A));
}

// The round's reads are merged into runs of consecutive registers, whatever
// their order: touching reads become one run, a gap starts another.
TEST(ModbusRequests, SnapshotRunsFollowTheReads) {
    const RegisterSnapshot s = RegisterSnapshot::of_reads(
        {read_of(4813, 12), read_of(700, 125), read_of(100, 44), read_of(825, 10)});
    ASSERT_EQ(s.runs.size(), 3u);
    EXPECT_EQ(s.runs[0].start, 100);
    EXPECT_EQ(s.runs[0].words.size(), 44u);
    EXPECT_EQ(s.runs[1].start, 700);
    EXPECT_EQ(s.runs[1].words.size(), 135u);
    EXPECT_EQ(s.runs[2].start, 4813);
    EXPECT_EQ(s.runs[2].words.size(), 12u);
    ASSERT_NE(s.find(830, 5), nullptr);
    EXPECT_EQ(*s.find(830, 5), value_at(830));
    EXPECT_EQ(s.find(830, 6), nullptr);
    EXPECT_EQ(s.find(99, 1), nullptr);
    EXPECT_EQ(RegisterSnapshot().find(100, 1), nullptr);
}

}  // namespace
