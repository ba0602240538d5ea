// The host's alarm state tells each signal call's change by its key alone,
// whatever order keys begin and end in and however their slots are reused.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "round/alarm_state.h"

namespace {

using Change = vh::AlarmState::Change;

// A walk of calls over keys of different lengths, checked call by call
// against a plain set of the keys on.
TEST(AlarmState, EachCallIsCheckedAgainstTheKeysOn) {
    struct Call {
        const char* key;
        bool state;
    };
    const Call calls[] = {
        {"M", true},  {"ENV", true},    {"A-long-signal-key-beyond-a-short-string", true},
        {"M", true},  {"B", false},     {"ENV", false},
        {"C", true},  {"ENV", true},    {"A-long-signal-key-beyond-a-short-string", false},
        {"M", false}, {"Z", true},      {"A-long-signal-key-beyond-a-short-string", true},
        {"C", false}, {"Z", false},     {"ENV", false},
        {"A-long-signal-key-beyond-a-short-string", false},
        {"Q", true},
    };
    vh::AlarmState state;
    std::set<std::string> on;
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.key) + (call.state ? " on" : " off"));
        const bool was_on = on.count(call.key) != 0;
        const Change expected = call.state == was_on ? Change::kNone
                                : call.state         ? Change::kBegins
                                                     : Change::kEnds;
        if (call.state)
            on.insert(call.key);
        else
            on.erase(call.key);
        EXPECT_EQ(state.update(call.key, call.state), expected);
        EXPECT_EQ(state.active(), on.size());
    }
}

}  // namespace
