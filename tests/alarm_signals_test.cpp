// Every completed round hands the host all 812 alarm signals of the cabinet:
// the fixed rows up to "ENV", 720 feed-out branch signals, the communication
// rows; each with its key, alarm id, text (twice), the state of its status
// bit and a running ordinal.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "fixtures/alarm_rows.h"
#include "plugin_fixture.h"
#include "harness/quiet_stdout.h"

namespace {

using test::HostCall;

constexpr std::size_t kRecordSize = 5445;
constexpr std::size_t kSignalCount = 812;

struct Expected {
    std::string key;
    std::string alarm_id;
    std::string text;
    unsigned offset;
    unsigned bit;
};

void add_rows(std::vector<Expected>& out, const fixtures::AlarmRow* first,
              const fixtures::AlarmRow* last) {
    for (; first != last; ++first)
        out.push_back({first->key, first->alarm_id, first->text, first->offset, first->bit});
}

// The signals of a round in call order, built from the signal table's rows and
// the branch naming rules: position p is "Q1F<p+1>" below 72, "Q2F<p-71>" from
// 72; bit p%16 of word p/16 of each kind's set; branch by branch, kind by kind.
std::vector<Expected> expected_signals() {
    std::vector<Expected> out;
    add_rows(out, std::begin(fixtures::kRowsBeforeBranches),
             std::end(fixtures::kRowsBeforeBranches));
    for (unsigned p = 0; p < 144; ++p) {
        const std::string name = p < 72 ? "Q1F" + std::to_string(p + 1)
                                        : "Q2F" + std::to_string(p - 71);
        for (const auto& kind : fixtures::kBranchKinds)
            out.push_back({name + kind.alarm_id, kind.alarm_id, name + kind.text_suffix,
                           kind.word_set + 2 * (p / 16), p % 16});
    }
    add_rows(out, std::begin(fixtures::kRowsAfterBranches),
             std::end(fixtures::kRowsAfterBranches));
    return out;
}

// A record image of the given fill byte with 16-bit words put at record offsets.
std::string image(std::vector<std::pair<unsigned, uint16_t>> words = {}, char fill = 0) {
    std::string bytes(kRecordSize, fill);
    for (const auto& [offset, value] : words) {
        bytes[offset] = static_cast<char>(value & 0xFF);
        bytes[offset + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

void flip_bit(std::string& bytes, unsigned offset, unsigned bit) {
    bytes[offset + bit / 8] = static_cast<char>(bytes[offset + bit / 8] ^ (1 << (bit % 8)));
}

VOVA& vova(SPModbus& device) { return static_cast<VOVA&>(device); }

class AlarmSignals : public test::PluginTest {
protected:
    // Completes a round from the image; returns the round's alarm calls.
    std::vector<HostCall> round_from(const std::string& bytes) {
        log.calls.clear();
        int taken = 0;
        {
            harness::QuietStdout quiet;
            taken = device->LoadFromCache(bytes);
        }
        EXPECT_EQ(taken, 1);
        return log.of_kind(HostCall::kCheckThresholdBool);
    }
};

std::vector<std::string> lit_keys(const std::vector<HostCall>& calls) {
    std::vector<std::string> keys;
    for (const auto& c : calls)
        if (c.flag) keys.push_back(c.key);
    return keys;
}

// Only the states of a round's alarm calls: cheap enough for many rounds.
class StateTrace : public host::DeviceObserver {
public:
    std::vector<bool> states;
    void on_check_threshold_bool(QRXVDevice&, int, const std::string&, const std::string&,
                                 const std::string&, const std::string&, bool state,
                                 unsigned short) override {
        states.push_back(state);
    }
};

// A round reports every signal, set or not, in the order of the cabinet's
// signal table with its key, alarm id and text twice, ordinals 1 to 812; all
// clear gives all false, all set gives all true. The fixture itself is held
// to the table's landmarks: distinct keys, the ordinals the table names, the
// two switch-trip rows sharing their text.
TEST_F(AlarmSignals, RoundReportsEverySignalInOrder) {
    const auto expected = expected_signals();
    ASSERT_EQ(expected.size(), kSignalCount);
    std::set<std::string> keys;
    for (const auto& e : expected) keys.insert(e.key);
    EXPECT_EQ(keys.size(), kSignalCount);
    EXPECT_EQ(keys.count("Q1F102002"), 1u);   // branch "Q1F1"
    EXPECT_EQ(keys.count("Q1F1002002"), 1u);  // branch "Q1F10"
    const std::pair<const char*, std::size_t> landmarks[] = {
        {"INPUT_STATUS_0", 1}, {"ENV", 79},         {"Q1F102002", 80},
        {"Q1F102006", 84},     {"Q2F102002", 440},  {"Q2F7202006", 799},
        {"comm_fail", 800},    {"remote_comm_fail2", 812},
    };
    for (const auto& landmark : landmarks)
        EXPECT_EQ(expected[landmark.second - 1].key, landmark.first);
    EXPECT_EQ(expected[76].key, "SWITCH_14");
    EXPECT_EQ(expected[77].key, "SWITCH_15");
    EXPECT_EQ(expected[76].text, "1组开关跳闸");
    EXPECT_EQ(expected[77].text, "1组开关跳闸");

    for (const char fill : {'\x00', '\xFF'}) {
        const auto calls = round_from(image({}, fill));
        ASSERT_EQ(calls.size(), kSignalCount);
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            SCOPED_TRACE("call " + std::to_string(i) + ", fill " + std::to_string(fill & 0xFF));
            EXPECT_EQ(calls[i].number, 1);
            EXPECT_EQ(calls[i].key, expected[i].key);
            EXPECT_EQ(calls[i].alarm_id, expected[i].alarm_id);
            EXPECT_EQ(calls[i].text, expected[i].text);
            EXPECT_EQ(calls[i].text2, expected[i].text);
            EXPECT_EQ(calls[i].flag, fill != 0);
            EXPECT_EQ(calls[i].ordinal, i + 1);
        }
        EXPECT_EQ(device->signal_seq_, 813);
    }
}

// A record with one set bit lights exactly the signal that names it: the top
// bit of a word, the word shared by both branch groups, the last branch, the
// first bit of each set and the communication words.
TEST_F(AlarmSignals, SingleBitLightsOneSignal) {
    struct Case {
        unsigned offset;
        uint16_t value;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {5336, 0x8000, "SWITCH_15", "1组开关跳闸"},
        {5336, 0x4000, "SWITCH_14", "1组开关跳闸"},
        {5336, 0x0004, "SWITCH_2", "一路输入开关分闸"},
        {5324, 0x0001, "INPUT_STATUS_0", "A相电流下下限告警"},
        {5326, 0x0200, "INPUT_STATUS1_9", "输入过频告警"},
        {5332, 0x2000, "LINE2_STATUS_13", "二路电流不平衡告警"},
        {5340, 0x0001, "ENV", "温度上限告警"},
        {5350, 0x0080, "Q1F7202002", "Q1F72馈出开关分闸"},  // set 5342, word 4, bit 7
        {5350, 0x0100, "Q2F102002", "Q2F1馈出开关分闸"},    // set 5342, word 4, bit 8
        {5422, 0x0080, "Q1F7202006", "Q1F72馈出电流上上限告警"},
        {5422, 0x0100, "Q2F102006", "Q2F1馈出电流上上限告警"},
        {5430, 0x8000, "Q2F7202006", "Q2F72馈出电流上上限告警"},  // set 5414, word 8
        {5378, 0x0001, "Q1F102004", "Q1F1馈出电流下限告警"},
        {5360, 0x0001, "Q1F102003", "Q1F1馈出电流下下限告警"},
        {5342, 0x0001, "Q1F102002", "Q1F1馈出开关分闸"},
        {5398, 0x0001, "Q1F1702005", "Q1F17馈出电流上限告警"},  // set 5396, word 1
        {5432, 0x0004, "comm_fail2", "输入监测单元2通讯故障"},
        {5434, 0x0040, "output_comm_fail6", "馈出监测单元6通讯故障"},
        {5436, 0x0001, "remote_comm_fail", "远控单元通讯故障"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto calls = round_from(image({{c.offset, c.value}}));
        ASSERT_EQ(calls.size(), kSignalCount);
        EXPECT_EQ(lit_keys(calls), std::vector<std::string>{c.key});
        for (const auto& call : calls) {
            if (!call.flag) continue;
            EXPECT_EQ(call.text, c.text);
            EXPECT_EQ(call.text2, c.text);
        }
    }
}

// Flipping any one named bit, from a record all clear or all set, changes
// the state of that bit's signal and of no other.
TEST_F(AlarmSignals, EveryNamedBitChangesExactlyOneState) {
    const auto expected = expected_signals();
    StateTrace trace;
    host::set_observer(*device, &trace);
    // The first flip that misbehaves, described; empty when all are clean.
    const std::string first_fault = [&]() -> std::string {
        harness::QuietStdout quiet;
        for (const char fill : {'\x00', '\xFF'}) {
            const bool base = fill != 0;
            for (std::size_t i = 0; i < kSignalCount; ++i) {
                std::string bytes = image({}, fill);
                flip_bit(bytes, expected[i].offset, expected[i].bit);
                trace.states.clear();
                device->LoadFromCache(bytes);
                std::vector<std::size_t> changed;
                for (std::size_t j = 0; j < trace.states.size(); ++j)
                    if (trace.states[j] != base) changed.push_back(j);
                if (trace.states.size() != kSignalCount || changed != std::vector<std::size_t>{i})
                    return expected[i].key + " flipped from " +
                           (base ? "all set: " : "all clear: ") +
                           std::to_string(trace.states.size()) + " calls, " +
                           std::to_string(changed.size()) + " states changed";
            }
        }
        return "";
    }();
    EXPECT_EQ(first_fault, "");
}

// Bits that no row names, the word at 5338 and the analog values give no
// signal: all 812 calls come, all false.
TEST_F(AlarmSignals, UnnamedBitsLightNothing) {
    std::string bytes = image({
        {5324, 0xC000}, {5326, 0xFC00}, {5328, 0xC000}, {5330, 0xFC00},
        {5332, 0xC000}, {5334, 0xFC00}, {5336, 0x3FC3}, {5338, 0xFFFF},
        {5340, 0xFFFE}, {5432, 0xFFF8}, {5434, 0xFF80}, {5436, 0xFFF8},
    });
    for (std::size_t i = 0; i < 5324; ++i) bytes[i] = '\xFF';  // data id and analog values
    const auto calls = round_from(bytes);
    EXPECT_EQ(calls.size(), kSignalCount);
    EXPECT_EQ(lit_keys(calls), std::vector<std::string>{});
}

// Ordinals continue from whatever signal_seq_ holds, wrapping at 16 bits;
// during each host call signal_seq_ already holds the next ordinal.
TEST_F(AlarmSignals, OrdinalsFollowSignalSeqAndWrap) {
    const auto expected = expected_signals();
    const unsigned starts[] = {1, 0, 65500, 65535};
    std::vector<unsigned short> seq_during_call;
    log.during_call = [&](QRXVDevice& d, const HostCall&) {
        seq_during_call.push_back(d.signal_seq_);
    };
    for (const unsigned start : starts) {
        SCOPED_TRACE("signal_seq_ " + std::to_string(start) + " on entry");
        log.calls.clear();
        seq_during_call.clear();
        device->signal_seq_ = static_cast<unsigned short>(start);
        vova(*device).RunCheckThreshold();
        ASSERT_EQ(log.calls.size(), kSignalCount);
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            ASSERT_EQ(log.calls[i].key, expected[i].key);
            ASSERT_EQ(log.calls[i].ordinal, (start + i) % 65536) << expected[i].key;
            ASSERT_EQ(seq_during_call[i], (start + i + 1) % 65536) << expected[i].key;
        }
        EXPECT_EQ(device->signal_seq_, (start + kSignalCount) % 65536);
    }
}

// The alarm pass leaves need_report_ to the host, whichever way it stands.
TEST_F(AlarmSignals, LeavesNeedReportAlone) {
    for (const bool before : {false, true}) {
        device->need_report_ = before;
        vova(*device).RunCheckThreshold();
        EXPECT_EQ(device->need_report_, before);
    }
}

// Once the signals exist, a round's alarm pass costs no heap allocation:
// keys and texts are not built per call or per round.
TEST_F(AlarmSignals, SteadyStateAlarmPassDoesNotAllocate) {
    host::set_observer(*device, nullptr);
    device->signal_seq_ = 1;
    vova(*device).RunCheckThreshold();  // warm-up
    device->signal_seq_ = 1;
    const auto before = test::allocation_count().allocations;
    vova(*device).RunCheckThreshold();
    const auto after = test::allocation_count().allocations;
    EXPECT_EQ(device->signal_seq_, 813);  // all 812 signals went out
    EXPECT_EQ(after - before, 0u);
}

}  // namespace
