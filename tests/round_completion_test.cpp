// Completing a round: the order of host calls, the time stamp, the analog
// names and rule values handed to the host, need_report_, and cached images.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "plugin_fixture.h"

namespace {

using boost::posix_time::ptime;
using test::HostCall;
using test::PluginTest;

constexpr std::size_t kRecordSize = 5445;
constexpr std::size_t kTimeStamp = 5438;
constexpr std::size_t kSignals = 812;

ptime now() { return boost::posix_time::second_clock::local_time(); }

// The record's time stamp read back: year (little-endian), month, day,
// hour, minute, second.
ptime stamp_of(const std::string& rec) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(rec[kTimeStamp + i]); };
    const int year = b(0) | b(1) << 8;
    return ptime(boost::gregorian::date(static_cast<unsigned short>(year), b(2), b(3)),
                 boost::posix_time::time_duration(b(4), b(5), b(6)));
}

class RoundDoneTest : public PluginTest {
protected:
    // Runs RoundDone and returns what it wrote to standard output.
    std::string round_done() {
        testing::internal::CaptureStdout();
        device->RoundDone();
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> names_called(HostCall::Kind kind) const {
        std::vector<std::string> out;
        for (const auto& c : log.of_kind(kind)) out.push_back(c.key);
        return out;
    }
};

// The whole algorithm in order: publish, reset, the 812 signals numbered from
// 1, each analog name, the console line, the batch check, the history.
TEST_F(RoundDoneTest, HostCallsComeInTheirOrder) {
    device->signal_seq_ = 700;
    device->ao_names_ = {"Ua", "Ub"};
    device->ao_values_ = {{"Ua", 231.5f}, {"Ub", 229.25f}};
    device->rule_values_ = {{"k1", "00001", "1", "2"}, {"k2", "00002", "1", "3"}};

    // Each call is noted with the console output written since the last one;
    // a run of signal calls is noted once.
    std::vector<std::string> timeline;
    std::size_t signals = 0;
    testing::internal::CaptureStdout();
    log.during_call = [&](QRXVDevice&, const HostCall& c) {
        if (c.kind == HostCall::kCheckThresholdBool) {
            if (signals++ == 0) timeline.push_back("CheckThresholdBool");
            return;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (!out.empty()) timeline.push_back("stdout " + out);
        testing::internal::CaptureStdout();
        switch (c.kind) {
            case HostCall::kSendSP: timeline.push_back("SendSP"); break;
            case HostCall::kReset: timeline.push_back("Reset"); break;
            case HostCall::kCheckAOReport: timeline.push_back("CheckAOReport " + c.key); break;
            case HostCall::kCheckThreshold: timeline.push_back("CheckThreshold " + c.key); break;
            case HostCall::kBatchCheck: timeline.push_back("DoBatchCheckThreshold"); break;
            case HostCall::kSaveHistory: timeline.push_back("SaveDeviceHistory"); break;
            default: timeline.push_back("other"); break;
        }
    };
    device->RoundDone();
    const std::string tail = testing::internal::GetCapturedStdout();
    if (!tail.empty()) timeline.push_back("stdout " + tail);

    const std::vector<std::string> expected = {
        "SendSP",           "Reset",
        "CheckThresholdBool",
        "CheckAOReport Ua", "CheckThreshold Ua",
        "CheckAOReport Ub", "CheckThreshold Ub",
        "stdout rvSize is 2\n",
        "DoBatchCheckThreshold",
        "SaveDeviceHistory",
    };
    EXPECT_EQ(timeline, expected);
    EXPECT_EQ(signals, kSignals);

    const auto signal_calls = log.of_kind(HostCall::kCheckThresholdBool);
    ASSERT_FALSE(signal_calls.empty());
    EXPECT_EQ(signal_calls.front().ordinal, 1u) << "signals are numbered from 1";

    const auto sent = log.of_kind(HostCall::kSendSP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number, 5080);
    EXPECT_FALSE(sent[0].flag);
    EXPECT_EQ(sent[0].bytes, record_bytes()) << "the published record carries its time stamp";
    const auto stored = log.of_kind(HostCall::kSaveHistory);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes, record_bytes());

    const auto ao = log.of_kind(HostCall::kCheckAOReport);
    const auto thresholds = log.of_kind(HostCall::kCheckThreshold);
    ASSERT_EQ(ao.size(), 2u);
    ASSERT_EQ(thresholds.size(), 2u);
    EXPECT_EQ(ao[0].value, 231.5f);
    EXPECT_EQ(ao[1].value, 229.25f);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(thresholds[i].alarm_id, "");
        EXPECT_EQ(thresholds[i].number, 1);
        EXPECT_EQ(thresholds[i].value, ao[i].value);
    }
    const auto batch = log.of_kind(HostCall::kBatchCheck);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].rule_values, 2u);
    EXPECT_TRUE(device->rule_values_.empty());
    EXPECT_TRUE(device->data_ready_);
}

// The time stamp is the local time of completion in the host's layout, the
// same time as last_update_; nothing else in the record changes.
TEST_F(RoundDoneTest, TimeStampIsTheLocalTimeOfCompletion) {
    const ptime before = now();
    round_done();
    const ptime after = now();

    const std::string rec = record_bytes();
    const ptime stamp = stamp_of(rec);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(device->last_update_, stamp);
    EXPECT_EQ(rec.substr(0, kTimeStamp), std::string(kTimeStamp, '\0'));
    EXPECT_TRUE(device->data_ready_);
}

// need_report_ is cleared before the alarms and ends true if any report
// answer or any host call during the round set it; the device never turns
// it back to false, and every present name is asked whatever it holds.
TEST_F(RoundDoneTest, NeedReportCollectsEveryReason) {
    const struct {
        const char* why;
        std::map<std::string, bool> ao_answers;
        bool batch_answer;
        HostCall::Kind host_sets_during;  // kReadRequest: the host never sets it
        bool expected;
    } cases[] = {
        {"nothing reports", {}, false, HostCall::kReadRequest, false},
        {"the first name reports, later ones do not", {{"A", true}}, false,
         HostCall::kReadRequest, true},
        {"the last name reports", {{"C", true}}, false, HostCall::kReadRequest, true},
        {"only the batch reports", {}, true, HostCall::kReadRequest, true},
        {"the host sets it during the alarms", {}, false, HostCall::kCheckThresholdBool, true},
        {"the host sets it inside CheckAOReport", {}, false, HostCall::kCheckAOReport, true},
        {"the host sets it inside the batch check", {}, false, HostCall::kBatchCheck, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto fresh = test::plugin().make_device();
        test::CallLog calls;
        host::set_observer(*fresh, &calls);
        fresh->need_report_ = true;
        fresh->ao_names_ = {"A", "B", "C"};
        fresh->ao_values_ = {{"A", 1.0f}, {"B", 2.0f}, {"C", 3.0f}};
        calls.ao_report_answers = c.ao_answers;
        calls.batch_answer = c.batch_answer;
        bool cleared_before_alarms = false;
        bool first_signal = true;
        calls.during_call = [&](QRXVDevice& d, const HostCall& call) {
            if (call.kind == HostCall::kCheckThresholdBool && first_signal) {
                first_signal = false;
                cleared_before_alarms = !d.need_report_;
            }
            if (call.kind == c.host_sets_during) d.need_report_ = true;
        };

        testing::internal::CaptureStdout();
        fresh->RoundDone();
        testing::internal::GetCapturedStdout();

        EXPECT_TRUE(cleared_before_alarms);
        EXPECT_EQ(fresh->need_report_, c.expected);
        EXPECT_EQ(calls.of_kind(HostCall::kCheckAOReport).size(), 3u);
        EXPECT_EQ(calls.of_kind(HostCall::kBatchCheck).size(), 1u);
    }
}

// A name without a value is skipped, and looking it up adds nothing.
TEST_F(RoundDoneTest, NamesWithoutValueAreSkipped) {
    device->ao_names_ = {"Ia", "missing", "Ub"};
    const std::map<std::string, float> values = {{"Ia", 1.5f}, {"Ub", 230.25f}, {"unnamed", 9.0f}};
    device->ao_values_ = values;

    round_done();

    const std::vector<std::string> both = {"Ia", "Ub"};
    EXPECT_EQ(names_called(HostCall::kCheckAOReport), both);
    EXPECT_EQ(names_called(HostCall::kCheckThreshold), both);
    EXPECT_EQ(device->ao_values_, values);
}

// A host that changes the analog values inside CheckAOReport changes nothing
// of what the device hands on: CheckThreshold gets the value the name had
// before, and an entry erased and added again is never read through the old
// node (under AddressSanitizer that read is a use after free).
TEST_F(RoundDoneTest, ThresholdGetsTheValueFromBeforeTheReportCheck) {
    const struct {
        const char* what;
        void (*change)(std::map<std::string, float>&);
    } cases[] = {
        {"the value replaced", [](std::map<std::string, float>& m) { m["Ua"] = 99.0f; }},
        {"the entry erased and added again",
         [](std::map<std::string, float>& m) {
             m.erase("Ua");
             m["Ua"] = 77.0f;
         }},
        {"every entry erased", [](std::map<std::string, float>& m) { m.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.calls.clear();
        device->ao_names_ = {"Ua", "Ub"};
        device->ao_values_ = {{"Ua", 231.5f}, {"Ub", 229.25f}};
        log.during_call = [&](QRXVDevice& d, const HostCall& call) {
            if (call.kind == HostCall::kCheckAOReport && call.key == "Ua") c.change(d.ao_values_);
        };

        round_done();

        const auto reports = log.of_kind(HostCall::kCheckAOReport);
        const auto thresholds = log.of_kind(HostCall::kCheckThreshold);
        ASSERT_GE(reports.size(), 1u);
        ASSERT_GE(thresholds.size(), 1u);
        EXPECT_EQ(reports[0].key, "Ua");
        EXPECT_EQ(reports[0].value, 231.5f);
        EXPECT_EQ(thresholds[0].key, "Ua");
        EXPECT_EQ(thresholds[0].value, 231.5f);
    }
}

// The console line counts the rule values, the batch gets them all, and the
// round leaves none behind; with no names nothing is asked per name.
TEST_F(RoundDoneTest, RuleValuesAreCountedHandedOnAndEmptied) {
    for (std::size_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        log.calls.clear();
        device->rule_values_.assign(n, {"key", "00001", "1", "v"});

        EXPECT_EQ(round_done(), "rvSize is " + std::to_string(n) + "\n");

        const auto batch = log.of_kind(HostCall::kBatchCheck);
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].rule_values, n);
        EXPECT_TRUE(device->rule_values_.empty());
        EXPECT_TRUE(log.of_kind(HostCall::kCheckAOReport).empty());
        EXPECT_TRUE(log.of_kind(HostCall::kCheckThreshold).empty());
    }
}

// Only an image of exactly 5,445 bytes is taken; it then becomes the record,
// stamped with the current time, published and stored once.
TEST_F(RoundDoneTest, CacheImageOfExactlyTheRecordSizeCompletesARound) {
    std::string image(kRecordSize + 1, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());

    for (int len : {5444, 5446}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(device->LoadFromCache(bytes, len), 0);
        EXPECT_TRUE(log.calls.empty());
        EXPECT_FALSE(device->data_ready_);
        EXPECT_EQ(record_bytes(), std::string(kRecordSize, '\0'));
    }

    const ptime before = now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device->LoadFromCache(bytes, 5445), 1);
    testing::internal::GetCapturedStdout();
    const ptime after = now();

    const std::string rec = record_bytes();
    EXPECT_EQ(rec.substr(0, kTimeStamp), image.substr(0, kTimeStamp));
    EXPECT_LE(before, stamp_of(rec));
    EXPECT_LE(stamp_of(rec), after);
    EXPECT_TRUE(device->data_ready_);
    const auto sent = log.of_kind(HostCall::kSendSP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, rec);
    const auto stored = log.of_kind(HostCall::kSaveHistory);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bytes, rec);
}

}  // namespace
