// A polling round: the 26 reads in order, each answer decoded into its place
// in the record, answers that do not fit ignored, restarts, and the round's
// end. Expected records are built here from the register values and the
// record layout, at literal byte offsets.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/register_images.h"
#include "plugin_fixture.h"
#include "round_driver.h"

namespace {

using fixtures::RegisterImage;
using test::HostCall;
using test::PluginTest;
using test::RoundDriver;

constexpr std::size_t kRecordSize = 5445;
constexpr std::size_t kTimeStamp = 5438;  // the last seven bytes, written at round end

// How a block of the record is filled from its registers.
enum class Kind { kUnsigned, kSigned32, kRaw };

struct Block {
    std::size_t offset;  // record offset of the first element
    int first_register;
    int elements;
    Kind kind;
    float divisor;
};

// The record layout: every field that polling fills, with its source.
const Block kLayout[] = {
    {4, 100, 3, Kind::kUnsigned, 1000.0f},
    {16, 103, 15, Kind::kUnsigned, 10.0f},
    {76, 118, 1, Kind::kUnsigned, 100.0f},
    {80, 119, 3, Kind::kUnsigned, 10.0f},
    {92, 122, 1, Kind::kUnsigned, 1000.0f},
    {96, 123, 9, Kind::kUnsigned, 10.0f},
    {132, 140, 2, Kind::kSigned32, 10.0f},
    {140, 844, 72, Kind::kUnsigned, 10.0f},
    {428, 916, 72, Kind::kUnsigned, 10.0f},
    {716, 1564, 72, Kind::kUnsigned, 10.0f},
    {1004, 1636, 72, Kind::kUnsigned, 10.0f},
    {1292, 700, 72, Kind::kUnsigned, 1000.0f},
    {1580, 772, 72, Kind::kUnsigned, 1000.0f},
    {1868, 988, 72, Kind::kUnsigned, 10.0f},
    {2156, 1060, 72, Kind::kUnsigned, 10.0f},
    {2444, 1132, 72, Kind::kUnsigned, 10.0f},
    {2732, 1204, 72, Kind::kUnsigned, 10.0f},
    {3020, 1276, 72, Kind::kUnsigned, 10.0f},
    {3308, 1348, 72, Kind::kUnsigned, 10.0f},
    {3596, 1420, 72, Kind::kUnsigned, 10.0f},
    {3884, 1492, 72, Kind::kUnsigned, 10.0f},
    {4172, 1708, 72, Kind::kSigned32, 10.0f},
    {4460, 1852, 72, Kind::kSigned32, 10.0f},
    {4748, 1996, 72, Kind::kSigned32, 10.0f},
    {5036, 2140, 72, Kind::kSigned32, 10.0f},
    {5324, 650, 2, Kind::kRaw, 0.0f},   // input_status, input_status1
    {5328, 653, 2, Kind::kRaw, 0.0f},   // line1_status, line1_status1
    {5332, 656, 2, Kind::kRaw, 0.0f},   // line2_status, line2_status1
    {5336, 659, 3, Kind::kRaw, 0.0f},   // switch_status, reg660_word, env_status
    {5342, 4813, 9, Kind::kRaw, 0.0f},  // feed_switch_status
    {5360, 4741, 9, Kind::kRaw, 0.0f},  // feed_current_ll_status
    {5378, 4759, 9, Kind::kRaw, 0.0f},  // feed_current_l_status
    {5396, 4777, 9, Kind::kRaw, 0.0f},  // feed_current_h_status
    {5414, 4795, 9, Kind::kRaw, 0.0f},  // feed_current_hh_status
    {5432, 4822, 3, Kind::kRaw, 0.0f},  // comm_fail, output_comm_fail, remote_comm_fail
};

void put_u16(std::string& image, std::size_t offset, uint16_t v) {
    image[offset] = static_cast<char>(v & 0xFF);
    image[offset + 1] = static_cast<char>(v >> 8);
}

void put_f32(std::string& image, std::size_t offset, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

float f32_at(const std::string& image, std::size_t offset) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = bits << 8 | static_cast<unsigned char>(image[offset + i]);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float signed_pair_over_10(uint16_t low, uint16_t high) {
    const int64_t raw = static_cast<int64_t>(high) << 16 | low;
    const int64_t value = raw >= 0x80000000LL ? raw - 0x100000000LL : raw;
    return static_cast<float>(value) / 10.0f;
}

// The record a round over these registers must leave (data_id and time stamp zero).
std::string expected_record(const RegisterImage& regs) {
    std::string image(kRecordSize, '\0');
    for (const Block& b : kLayout) {
        for (int e = 0; e < b.elements; ++e) {
            switch (b.kind) {
                case Kind::kUnsigned:
                    put_f32(image, b.offset + 4 * e,
                            static_cast<float>(regs[b.first_register + e]) / b.divisor);
                    break;
                case Kind::kSigned32:
                    put_f32(image, b.offset + 4 * e,
                            signed_pair_over_10(regs[b.first_register + 2 * e],
                                                regs[b.first_register + 2 * e + 1]));
                    break;
                case Kind::kRaw:
                    put_u16(image, b.offset + 2 * e, regs[b.first_register + e]);
                    break;
            }
        }
    }
    return image;
}

// Where two records first differ before the time stamp, or -1.
long first_difference(const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i < kTimeStamp; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

std::size_t count_of(const test::CallLog& log, HostCall::Kind kind) {
    return log.of_kind(kind).size();
}

struct Read {
    int start;
    int count;
};

// The reads of a round, in the order they are issued.
const Read kRoundReads[] = {
    {100, 44},  {844, 72},  {916, 72},  {1564, 72}, {1636, 72}, {700, 72},  {772, 72},
    {988, 72},  {1060, 72}, {1132, 72}, {1204, 72}, {1276, 72}, {1348, 72}, {1420, 72},
    {1492, 72}, {1708, 72}, {1780, 72}, {1852, 72}, {1924, 72}, {1996, 72}, {2068, 72},
    {2140, 72}, {2212, 72}, {650, 12},  {4813, 12}, {4741, 63},
};
constexpr std::size_t kSteps = sizeof kRoundReads / sizeof kRoundReads[0];

class PollingTest : public PluginTest {
protected:
    RoundDriver driver{*device, log};

    // A whole round over the image, its console line swallowed.
    void run_round(const RegisterImage& regs) {
        testing::internal::CaptureStdout();
        driver.run(regs);
        testing::internal::GetCapturedStdout();
    }

    int deliver(const std::vector<uint16_t>& words) {
        testing::internal::CaptureStdout();
        const int result = host::deliver_registers(*device, words.data(), static_cast<unsigned>(words.size()));
        testing::internal::GetCapturedStdout();
        return result;
    }

    bool read_outstanding() {
        host::ReadRequest read{};
        return host::take_pending_read(*device, read);
    }
};

// Twenty-six answers in order: the exact reads, the state after each, the
// result 0 at the end, and a record equal to the one the layout gives.
TEST_F(PollingTest, WholeRoundReadsInOrderAndFillsTheRecord) {
    const RegisterImage regs = fixtures::golden_registers();
    run_round(regs);

    ASSERT_EQ(driver.exchanges.size(), kSteps);
    for (std::size_t i = 0; i < kSteps; ++i) {
        SCOPED_TRACE("answer " + std::to_string(i + 1));
        EXPECT_EQ(driver.exchanges[i].start, kRoundReads[i].start);
        EXPECT_EQ(driver.exchanges[i].count, kRoundReads[i].count);
        EXPECT_EQ(driver.exchanges[i].result, i + 1 < kSteps ? 1 : 0);
        EXPECT_EQ(driver.exchanges[i].poll_step, i + 1 < kSteps ? static_cast<int>(i) + 2 : 26);
    }
    EXPECT_FALSE(read_outstanding());
    EXPECT_EQ(count_of(log, HostCall::kReadRequest), kSteps);

    const std::string expected = expected_record(regs);
    const std::string actual = record_bytes();
    const long at = first_difference(actual, expected);
    EXPECT_EQ(at, -1) << "record differs at offset " << at;

    const auto published = log.of_kind(HostCall::kSendSP);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].bytes, actual);
    const auto stored = log.of_kind(HostCall::kSaveHistory);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes, actual);
    EXPECT_EQ(count_of(log, HostCall::kReset), 1u);
    EXPECT_EQ(count_of(log, HostCall::kBatchCheck), 1u);
}

// The host's master may answer as soon as a request call has returned, so
// each step sets the state before it asks for the next read, while
// RefreshStatus asks first and sets the state after: seen from inside the
// request, a round started mid-way shows the old state, then 2 to 26.
TEST_F(PollingTest, StateIsSetBeforeEachStepsReadAndAfterTheFirst) {
    std::vector<int> state_at_request;
    log.during_call = [&](QRXVDevice&, const HostCall& c) {
        if (c.kind == HostCall::kReadRequest) state_at_request.push_back(device->poll_step_);
    };
    device->poll_step_ = 17;  // a round under way
    run_round(fixtures::golden_registers());

    std::vector<int> expected = {17};
    for (int step = 2; step <= 26; ++step) expected.push_back(step);
    EXPECT_EQ(state_at_request, expected);
}

// The edges of single-precision decoding, against literal floats and bits.
TEST_F(PollingTest, EdgeValuesDecodeToTheNearestSingle) {
    run_round(fixtures::golden_registers());
    const std::string rec = record_bytes();
    const struct {
        const char* what;
        std::size_t offset;
        float value;
        uint32_t bits;
    } cases[] = {
        {"65535 / 1000 (register 100)", 4, 65.535f, 0x428311ECu},
        {"65535 / 10 (register 103)", 16, 6553.5f, 0x45CCCC00u},
        {"65535 / 100 (register 118)", 76, 655.35f, 0x4423D666u},
        {"0x8000 / 1000 (register 122)", 92, 32.768f, 0x4203126Fu},
        {"FFFF:FFFF / 10 (140/141)", 132, -0.1f, 0xBDCCCCCDu},
        {"0000:8000 / 10 (142/143)", 136, -214748368.0f, 0xCD4CCCCDu},
        {"65535 / 10 (register 844)", 140, 6553.5f, 0x45CCCC00u},
        {"0x8000 / 10 (register 845)", 144, 3276.8f, 0x454CCCCDu},
        {"65535 / 1000 (register 700)", 1292, 65.535f, 0x428311ECu},
        {"FFFF:FFFF / 10 (1708/1709)", 4172, -0.1f, 0xBDCCCCCDu},
        {"0000:8000 / 10 (2282/2283)", 5320, -214748368.0f, 0xCD4CCCCDu},
        {"7 / 10 (1926/1927, element 37)", 4608, 0.7f, 0x3F333333u},
        {"-5 / 10 (1930/1931, element 39)", 4616, -0.5f, 0xBF000000u},
        {"INT32_MAX / 10 (1994/1995, element 71)", 4744, 214748368.0f, 0x4D4CCCCDu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t literal_bits;
        std::memcpy(&literal_bits, &c.value, sizeof literal_bits);
        ASSERT_EQ(literal_bits, c.bits) << "the literal itself";
        const float got = f32_at(rec, c.offset);
        uint32_t got_bits;
        std::memcpy(&got_bits, &got, sizeof got_bits);
        EXPECT_EQ(got_bits, c.bits) << got;
    }

    // Status words are the register values, low byte first.
    const struct {
        const char* what;
        std::size_t offset;
        unsigned char low, high;
    } words[] = {
        {"input_status (650)", 5324, 0x34, 0x12},
        {"line1_status (653)", 5328, 0x01, 0x00},
        {"line1_status1 (654)", 5330, 0x00, 0x80},
        {"reg660_word (660)", 5338, 0x1E, 0x0F},
        {"feed_switch_status[8] (4821)", 5358, 0x80, 0x01},
        {"comm_fail_status (4822)", 5432, 0x05, 0x00},
        {"remote_comm_fail_status (4824)", 5436, 0x02, 0x00},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(static_cast<unsigned char>(rec[w.offset]), w.low);
        EXPECT_EQ(static_cast<unsigned char>(rec[w.offset + 1]), w.high);
    }
}

// All 36 values of the read at 1924 reach reg1852_values, the odd ones too.
TEST_F(PollingTest, ReadAt1924FillsEveryUpperElementOfItsBlock) {
    const RegisterImage regs = fixtures::golden_registers();
    run_round(regs);
    const std::string rec = record_bytes();
    for (int i = 0; i < 36; ++i) {
        SCOPED_TRACE("value " + std::to_string(i));
        const float expected = signed_pair_over_10(regs[1924 + 2 * i], regs[1925 + 2 * i]);
        ASSERT_NE(expected, 0.0f) << "the fixture gives every value data";
        EXPECT_EQ(f32_at(rec, 4460 + 4 * (36 + i)), expected);
    }
}

// An answer that does not fit the state is dropped whole: result 1, nothing
// written, no read, state kept.
TEST_F(PollingTest, AnswersThatDoNotFitAreIgnored) {
    const struct {
        const char* why;
        bool refresh;   // start a round first (state 1)
        int state;      // otherwise the state the host holds
        unsigned count;
    } cases[] = {
        {"before the first RefreshStatus", false, 0, 44},
        {"state below 1", false, -1, 44},
        {"state past the last step", false, 27, 63},
        {"state 1, a 72-register answer", true, 0, 72},
        {"state 1, one register short", true, 0, 43},
        {"state 1, one register over", true, 0, 45},
        {"state 1, an empty answer", true, 0, 0},
        {"state 2, a 44-register answer", false, 2, 44},
        {"state 24, a 72-register answer", false, 24, 72},
        {"state 26, a 12-register answer", false, 26, 12},
    };
    const std::vector<uint16_t> words(125, 0x1357);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto fresh = test::plugin().make_device();
        test::CallLog calls;
        host::set_observer(*fresh, &calls);
        if (c.refresh) {
            fresh->RefreshStatus();
            host::ReadRequest first{};
            ASSERT_TRUE(host::take_pending_read(*fresh, first));
        } else if (c.state != 0) {
            fresh->poll_step_ = c.state;
        }
        const int state = fresh->poll_step_;
        const std::size_t logged = calls.calls.size();

        EXPECT_EQ(host::deliver_registers(*fresh, words.data(), c.count), 1);

        EXPECT_EQ(test::as_vova(*fresh).record().data_id, 0u);
        const auto& rec = test::as_vova(*fresh).record();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec), kRecordSize),
                  std::string(kRecordSize, '\0'));
        EXPECT_EQ(calls.calls.size(), logged) << "no read and no other host call";
        host::ReadRequest read{};
        EXPECT_FALSE(host::take_pending_read(*fresh, read));
        EXPECT_EQ(fresh->poll_step_, state);
    }
}

// In state 24 only the 12 registers from 650 are taken, then 4813 is read.
TEST_F(PollingTest, StepAt650TakesTwelveRegisters) {
    device->poll_step_ = 24;
    const RegisterImage regs = fixtures::golden_registers();
    const std::vector<uint16_t> block(regs.begin() + 650, regs.begin() + 662);
    const std::vector<uint16_t> wide(regs.begin() + 650, regs.begin() + 722);

    EXPECT_EQ(deliver(wide), 1);
    EXPECT_EQ(device->poll_step_, 24);
    EXPECT_EQ(record_bytes(), std::string(kRecordSize, '\0'));

    EXPECT_EQ(deliver(block), 1);
    EXPECT_EQ(device->poll_step_, 25);
    host::ReadRequest read{};
    ASSERT_TRUE(host::take_pending_read(*device, read));
    EXPECT_EQ(read.start, 4813);
    EXPECT_EQ(read.count, 12);
    const std::string expected = expected_record(regs);
    const std::string rec = record_bytes();
    EXPECT_EQ(rec.substr(5324, 18), expected.substr(5324, 18));
    EXPECT_EQ(rec.substr(0, 5324), std::string(5324, '\0'));
    EXPECT_EQ(rec.substr(5342), std::string(kRecordSize - 5342, '\0'));
}

// RefreshStatus abandons a round under way: state 1, only a 44-register
// answer is taken, and the new round runs all 26 reads from the start.
TEST_F(PollingTest, RefreshStatusMidRoundStartsAgain) {
    EXPECT_EQ(driver.start(), 1);
    driver.answer_all(fixtures::second_registers(), 5);
    ASSERT_EQ(device->poll_step_, 6);

    EXPECT_EQ(device->RefreshStatus(), 1);
    EXPECT_EQ(device->poll_step_, 1);
    const auto reads = log.of_kind(HostCall::kReadRequest);
    EXPECT_EQ(reads.back().start, 100);
    EXPECT_EQ(reads.back().count, 44);

    // The answer to the abandoned read at 700 no longer fits.
    const std::size_t logged = log.calls.size();
    const std::string before = record_bytes();
    EXPECT_EQ(deliver(std::vector<uint16_t>(72, 0x4242)), 1);
    EXPECT_EQ(log.calls.size(), logged);
    EXPECT_EQ(record_bytes(), before);
    EXPECT_EQ(device->poll_step_, 1);

    driver.exchanges.clear();
    const RegisterImage regs = fixtures::golden_registers();
    testing::internal::CaptureStdout();
    driver.answer_all(regs);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(driver.exchanges.size(), kSteps);
    for (std::size_t i = 0; i < kSteps; ++i) {
        EXPECT_EQ(driver.exchanges[i].start, kRoundReads[i].start) << "answer " << i + 1;
        EXPECT_EQ(driver.exchanges[i].count, kRoundReads[i].count) << "answer " << i + 1;
    }
    EXPECT_EQ(first_difference(record_bytes(), expected_record(regs)), -1);
    EXPECT_EQ(count_of(log, HostCall::kSendSP), 1u);
}

// With the state left at 26, another 63-register answer is decoded and ends
// another round; of it only the four limit runs reach the record (words 9..17,
// 27..35 and 45..53 do not), and feed_switch_status keeps what 4813 gave.
TEST_F(PollingTest, LastStepRunsAgainWhileStateStaysAt26) {
    RegisterImage regs = fixtures::golden_registers();
    run_round(regs);
    ASSERT_EQ(device->poll_step_, 26);

    const RegisterImage other = fixtures::second_registers();
    const std::vector<uint16_t> answer(other.begin() + 4741, other.begin() + 4804);
    const std::size_t reads = count_of(log, HostCall::kReadRequest);

    EXPECT_EQ(deliver(answer), 0);

    EXPECT_EQ(device->poll_step_, 26);
    EXPECT_EQ(count_of(log, HostCall::kReadRequest), reads);
    EXPECT_FALSE(read_outstanding());
    EXPECT_EQ(count_of(log, HostCall::kSendSP), 2u);
    EXPECT_EQ(count_of(log, HostCall::kSaveHistory), 2u);

    for (int reg = 4741; reg <= 4803; ++reg) regs[reg] = other[reg];
    const long at = first_difference(record_bytes(), expected_record(regs));
    EXPECT_EQ(at, -1) << "record differs at offset " << at;
}

}  // namespace
