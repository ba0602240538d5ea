// A round's signal calls refer to the run's one copy of each signal's key,
// id and text: shared by every cabinet, never changed once kept, and each
// call still names exactly what its device sent, also once the run keeps
// no more names.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "host/qrx_vdevice.h"
#include "json_file.h"
#include "live/live_state.h"
#include "round/device_calls.h"
#include "round/signal_names.h"

namespace {

using vh::SignalNamePool;

// A device for the calls to name; the device calls never use it.
struct NoDevice : QRXVDevice {
    using QRXVDevice::LoadFromCache;
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    void RoundDone() override {}
};

// One round of calls, (key, id, text, state) each, through the device calls.
struct Sent {
    std::string key, id, text;
    bool state;
};

const vh::RoundEnd& round_of(vh::DeviceCalls& calls, QRXVDevice& device, const std::vector<Sent>& sent) {
    calls.begin_round();
    unsigned short ordinal = 1;
    for (const Sent& s : sent)
        calls.on_check_threshold_bool(device, 1, s.key, s.id, s.text, s.text, s.state, ordinal++);
    return calls.end_round(vh::RoundFacts{}, "", vh::LinkCounters{});
}

void expect_names(const vh::RoundEnd& end, const std::vector<Sent>& sent) {
    ASSERT_EQ(end.signal_calls.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        EXPECT_EQ(end.signal_calls[i].key(), sent[i].key);
        EXPECT_EQ(end.signal_calls[i].id(), sent[i].id);
        EXPECT_EQ(end.signal_calls[i].text(), sent[i].text);
        EXPECT_EQ(end.signal_calls[i].state, sent[i].state);
    }
}

// Two cabinets sending the same signal share one kept copy; a signal whose
// text differs under the same key is kept apart; names asked for at once
// from several threads are kept once.
TEST(SignalNames, KeptOnceAcrossCabinetsAndThreads) {
    SignalNamePool& pool = SignalNamePool::run();
    NoDevice device;
    vh::DeviceCalls north, south;
    const std::vector<Sent> sent = {{"ENV", "02001", "温度上限告警", true},
                                    {"Q1F1_OPEN", "02002", "Q1F1 open", false}};
    const vh::RoundEnd& a = round_of(north, device, sent);
    const vh::RoundEnd& b = round_of(south, device, sent);
    expect_names(a, sent);
    EXPECT_EQ(a.signal_calls[0].names, b.signal_calls[0].names);
    EXPECT_EQ(a.signal_calls[1].names, b.signal_calls[1].names);
    EXPECT_NE(pool.intern("ENV", "02001", "another text"), a.signal_calls[0].names);
    EXPECT_EQ(a.signal_calls[0].text(), "温度上限告警");

    const std::size_t before = pool.size();
    std::vector<const vh::SignalNames*> seen(4 * 100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&seen, &pool, t] {
            for (int i = 0; i < 100; ++i)
                seen[static_cast<std::size_t>(t * 100 + i)] =
                    pool.intern("THREADED_" + std::to_string(i), "03001", "text " + std::to_string(i));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(pool.size(), before + 100);
    for (int i = 0; i < 100; ++i)
        for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t * 100 + i)], seen[static_cast<std::size_t>(i)]);
}

// The run's pool filled to the brim with names of no signal.
void fill_pool() {
    SignalNamePool& pool = SignalNamePool::run();
    for (std::size_t i = pool.size(); i < SignalNamePool::kMostNames; ++i)
        ASSERT_NE(pool.intern("FILL", std::to_string(i), ""), nullptr);
}

// A device whose texts change between rounds: each round's calls name what
// was sent in it, before and after the pool is full, and what the pool
// kept earlier is left as it was.
TEST(SignalNames, ChangingTextsNamedRightWhenThePoolIsFull) {
    SignalNamePool& pool = SignalNamePool::run();
    NoDevice device;
    vh::DeviceCalls calls;
    const auto round_with = [](const std::string& text) {
        return std::vector<Sent>{{"FIXED", "04001", "fixed", true}, {"VALUE", "04002", text, false}};
    };
    const std::vector<Sent> first = round_with("value 1");
    expect_names(round_of(calls, device, first), first);
    const vh::SignalNames* kept = pool.intern("VALUE", "04002", "value 1");
    fill_pool();
    ASSERT_EQ(pool.intern("VALUE", "04002", "value 2"), nullptr);
    for (const char* text : {"value 2", "value 3 longer than a short string's room", "value 1"}) {
        SCOPED_TRACE(text);
        const std::vector<Sent> sent = round_with(text);
        expect_names(round_of(calls, device, sent), sent);
    }
    EXPECT_EQ(kept->text, "value 1");
    EXPECT_EQ(pool.size(), SignalNamePool::kMostNames);
}

// The live page's alarms name what began and ended also once the run
// keeps no more names: each alarm then holds its own.
TEST(SignalNames, LivePageAlarmsNamedRightWhenThePoolIsFull) {
    fill_pool();
    vh::LiveState state;
    const auto round = [&state](int number, std::vector<vh::AlarmChange> changes) {
        vh::RoundEnd end;
        end.facts.round = number;
        end.completed = true;
        end.publications = {{5080, std::string(5445, '\0')}};
        end.alarm_changes = std::move(changes);
        std::vector<vh::WriteFailure> failures;
        state.round_ended(end, failures);
    };
    round(1, {{true, "LIVE_A", "05001", "first text, not kept by the run", 1, {}},
              {true, "LIVE_B", "05002", "second", 2, {}}});
    round(2, {{false, "LIVE_A", "05001", "first text, not kept by the run", 1, {}},
              {true, "LIVE_A", "05001", "first text again, changed", 1, {}}});
    const Json::Value alarms = tool::parse_json_text(state.alarms_json(), "alarms");
    ASSERT_EQ(alarms["on"].size(), 2u);
    EXPECT_EQ(alarms["on"][0]["key"].asString(), "LIVE_A");
    EXPECT_EQ(alarms["on"][0]["text"].asString(), "first text again, changed");
    EXPECT_EQ(alarms["on"][1]["text"].asString(), "second");
    ASSERT_EQ(alarms["ended"].size(), 1u);
    EXPECT_EQ(alarms["ended"][0]["text"].asString(), "first text, not kept by the run");
    EXPECT_EQ(SignalNamePool::run().size(), SignalNamePool::kMostNames);
}

}  // namespace
