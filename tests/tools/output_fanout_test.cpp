// The fan-out of a round's end to its outputs: every output sees every
// round in the order they were added, and each write an output could not
// make is told once, in one form, and counted under its own output, so that
// the statistics and the exit status see it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "round/output_fanout.h"

namespace {

using vh::RoundEnd;
using vh::WriteKind;

// Outputs' writes as they are counted; standard output's fails for the run.
constexpr WriteKind kRecords{"records", "record files"};
constexpr WriteKind kHistory{"history", "history rows"};
constexpr WriteKind kAlarmLog{"alarm_log", "alarm log rounds"};
constexpr WriteKind kOutput{"output", "output", true};

// An output that notes the rounds it saw and fails the writes it is told to.
class ScriptedOutput : public vh::RoundOutput {
public:
    ScriptedOutput(std::string name, std::vector<std::string>& seen)
        : name_(std::move(name)), seen_(seen) {}

    std::vector<vh::WriteFailure> fail_with;

    void round_ended(const RoundEnd& end, std::vector<vh::WriteFailure>& failures) override {
        seen_.push_back(name_ + " " + std::to_string(end.facts.round));
        failures.insert(failures.end(), fail_with.begin(), fail_with.end());
    }

private:
    std::string name_;
    std::vector<std::string>& seen_;
};

// The command line's one cabinet: its rounds' lines do not name it.
const vh::CabinetId kOneCabinet{"simulated-1", "simulated", 1, false};

RoundEnd round_end(int round, bool completed) {
    RoundEnd end;
    end.cabinet = &kOneCabinet;
    end.facts.round = round;
    end.completed = completed;
    if (!completed) end.failure = "no answer";
    return end;
}

// Outputs are told in the order they were added, and the outcome says
// whether the round completed and whether any of its writes failed.
TEST(OutputFanout, EveryOutputSeesEachRoundInOrder) {
    std::vector<std::string> seen;
    std::vector<std::string> told;
    ScriptedOutput first("first", seen);
    ScriptedOutput second("second", seen);
    vh::OutputFanout fanout([&told](const std::string& text) { told.push_back(text); });
    fanout.add(first);
    fanout.add(second);

    const auto done = fanout.round_ended(round_end(1, true));
    const auto failed = fanout.round_ended(round_end(2, false));

    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 1", "first 2", "second 2"}));
    EXPECT_TRUE(done.completed);
    EXPECT_FALSE(done.writes_failed);
    EXPECT_FALSE(failed.completed);
    EXPECT_FALSE(failed.writes_failed);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(fanout.write_failures().total(), 0u);
}

// Each failed write is told once with its round (standard output's own
// failure without one: it fails for the run) and counted under its output.
TEST(OutputFanout, EachFailedWriteIsToldOnceAndCountedUnderItsOutput) {
    struct Case {
        const WriteKind* what;
        const char* why;
        const char* told;
    };
    const Case cases[] = {
        {&kRecords, "cannot write recs/x", "vova-host: round 3: cannot write recs/x"},
        {&kHistory, "database is locked", "vova-host: round 3: database is locked"},
        {&kAlarmLog, "cannot write a.log: No space left on device",
         "vova-host: round 3: cannot write a.log: No space left on device"},
        {&kOutput, "cannot write standard output", "vova-host: cannot write standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> seen;
        std::vector<std::string> told;
        ScriptedOutput failing("failing", seen);
        ScriptedOutput after("after", seen);
        failing.fail_with = {{c.what, c.why}};
        vh::OutputFanout fanout([&told](const std::string& text) { told.push_back(text); });
        fanout.add(failing);
        fanout.add(after);

        const auto outcome = fanout.round_ended(round_end(3, true));

        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(outcome.writes_failed);
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        EXPECT_EQ(fanout.write_failures().of(c.what->name), 1u);
        EXPECT_EQ(fanout.write_failures().total(), 1u);
        EXPECT_EQ(seen.size(), 2u) << "a failed write stops no other output";

        // The next round writes everything: its outcome is clean, the count stays.
        failing.fail_with.clear();
        EXPECT_FALSE(fanout.round_ended(round_end(4, true)).writes_failed);
        EXPECT_EQ(fanout.write_failures().total(), 1u);
        EXPECT_EQ(told.size(), 1u);
    }
}

// A site's cabinet names its failed writes: they are told among the other
// cabinets' lines; those found after their round (the history's) too.
TEST(OutputFanout, ASiteCabinetsFailedWritesNameIt) {
    std::vector<std::string> seen;
    std::vector<std::string> told;
    ScriptedOutput failing("failing", seen);
    failing.fail_with = {{&kRecords, "cannot write recs/x"}};
    vh::OutputFanout fanout([&told](const std::string& text) { told.push_back(text); });
    fanout.add(failing);
    const vh::CabinetId cabinet{"c2", "127.0.0.1:502", 2};
    vh::RoundEnd end = round_end(3, true);
    end.cabinet = &cabinet;
    fanout.round_ended(end);
    fanout.late_failures({{&kHistory, "the record of round 2 is lost: database is locked"}},
                         cabinet);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "vova-host: c2: round 3: cannot write recs/x",
                        "vova-host: c2: the record of round 2 is lost: database is locked"}));
    EXPECT_EQ(fanout.write_failures().of("records"), 1u);
    EXPECT_EQ(fanout.write_failures().of("history"), 1u);
}

}  // namespace
