// The live page's state in process, on a clock of the test's own: what it
// keeps of alarms and currents over time, and the figures other parts of
// vova-host add to /metrics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "json_file.h"
#include "live/live_site.h"
#include "live/live_state.h"

namespace {

using vh::AlarmChange;
using vh::LiveState;
using vh::Publication;
using namespace std::chrono_literals;

class LiveStateTest : public ::testing::Test {
protected:
    LiveState::Clock::time_point now{std::chrono::hours(24 * 365 * 50)};
    LiveState state{[this] { return now; }};
    int round = 0;

    // A completed round whose record holds `current` at feed-out position 0
    // (reg844_values[0], record offset 140).
    void round_with(std::vector<AlarmChange> changes, float current = 10.0f) {
        std::string image(5445, '\0');
        std::memcpy(&image[140], &current, sizeof current);
        vh::RoundEnd end;
        end.facts.round = ++round;
        end.completed = true;
        end.publications = {{5080, image}};
        end.alarm_changes = std::move(changes);
        std::vector<vh::WriteFailure> failures;
        state.round_ended(end, failures);
    }

    Json::Value alarms() const { return tool::parse_json_text(state.alarms_json(), "alarms"); }
    Json::Value trend() const {
        return tool::parse_json_text(state.trend_json({"Q1F1"}), "trend");
    }
};

// An alarm goes from "on" to "ended" with the rounds and times of both ends.
TEST_F(LiveStateTest, AlarmBeginsThenEnds) {
    round_with({{true, "ENV", "02001", "温度上限告警", 1, {}}});
    ASSERT_EQ(alarms()["on"].size(), 1u);
    EXPECT_EQ(alarms()["on"][0]["since_round"].asInt(), 1);
    now += 2s;
    round_with({{false, "ENV", "02001", "温度上限告警", 1, {}}});
    const Json::Value a = alarms();
    EXPECT_EQ(a["on"].size(), 0u);
    ASSERT_EQ(a["ended"].size(), 1u);
    EXPECT_EQ(a["ended"][0]["key"].asString(), "ENV");
    EXPECT_EQ(a["ended"][0]["text"].asString(), "温度上限告警");
    EXPECT_EQ(a["ended"][0]["since_round"].asInt(), 1);
    EXPECT_EQ(a["ended"][0]["ended_round"].asInt(), 2);
    EXPECT_EQ(a["ended"][0]["ended_ms"].asInt64() - a["ended"][0]["since_ms"].asInt64(), 2000);
}

// The record restored at start-up announces no alarm: those on in it were on
// before the restart, and the card shows them on, since round 0, until a
// polled round ends them.
TEST_F(LiveStateTest, RestoredAlarmsShowOnWithoutBeginning) {
    vh::RoundEnd restored;
    restored.completed = true;
    restored.restored_at = "2026-01-02T03:04:05Z";
    restored.publications = {{5080, std::string(5445, '\0')}};
    vh::SignalNamePool& names = vh::SignalNamePool::run();
    restored.signal_calls = {{1, true, names.intern("ENV", "02001", "温度上限告警"), {}},
                             {2, false, names.intern("SWITCH_2", "01003", "开关分闸"), {}}};
    std::vector<vh::WriteFailure> failures;
    state.round_ended(restored, failures);
    Json::Value a = alarms();
    ASSERT_EQ(a["on"].size(), 1u);
    EXPECT_EQ(a["on"][0]["key"].asString(), "ENV");
    EXPECT_EQ(a["on"][0]["since_round"].asInt(), 0);
    round_with({{false, "ENV", "02001", "温度上限告警", 1, {}}});
    a = alarms();
    EXPECT_EQ(a["on"].size(), 0u);
    ASSERT_EQ(a["ended"].size(), 1u);
    EXPECT_EQ(a["ended"][0]["ended_round"].asInt(), 1);
}

// Ended alarms: the newest 50, and none older than an hour.
TEST_F(LiveStateTest, EndedAlarmsAreBounded) {
    for (int i = 0; i < 60; ++i) {
        const std::string key = "K" + std::to_string(i);
        round_with({{true, key, "02001", "t", 1, {}}});
        round_with({{false, key, "02001", "t", 1, {}}});
    }
    Json::Value ended = alarms()["ended"];
    ASSERT_EQ(ended.size(), LiveState::kEndedKept);
    EXPECT_EQ(ended[0]["key"].asString(), "K59");
    EXPECT_EQ(ended[49]["key"].asString(), "K10");
    now += 61min;
    round_with({});
    EXPECT_EQ(alarms()["ended"].size(), 0u);
}

// At rounds 0.5 s apart the trend keeps every second round, for an hour.
TEST_F(LiveStateTest, TrendKeepsOneSampleASecondForAnHour) {
    state.set_interval(500ms);
    for (int i = 0; i < 8; ++i) {
        round_with({}, 10.0f + static_cast<float>(i));
        now += 500ms;
    }
    Json::Value t = trend();
    ASSERT_EQ(t["t"].size(), 4u);  // at 0, 1, 2 and 3 s
    EXPECT_EQ(t["series"]["Q1F1"][1].asDouble(), 12.0);
    EXPECT_DOUBLE_EQ(t["t"][1].asDouble() - t["t"][0].asDouble(), 1.0);
    now += 3600s - 2500ms;  // an hour after 1.5 s
    round_with({}, 99.0f);
    t = trend();
    ASSERT_EQ(t["t"].size(), 3u) << "only the samples of the last hour";
    EXPECT_EQ(t["series"]["Q1F1"][0].asDouble(), 14.0);
    EXPECT_EQ(t["series"]["Q1F1"][2].asDouble(), 99.0);
}

// At rounds a second apart the trend keeps every round of the hour, though
// the time between them wanders either side of the second.
TEST_F(LiveStateTest, TrendKeepsEveryRoundWhateverTheJitter) {
    state.set_interval(1000ms);
    const std::chrono::milliseconds jitter[] = {0ms, -3ms, 2ms, -1ms, 4ms, -4ms, 1ms, 0ms};
    const auto start = now;
    int kept_window = 0;  // rounds within the hour before the last
    const int rounds = 3700;
    std::vector<LiveState::Clock::time_point> times;
    for (int i = 0; i < rounds; ++i) {
        now = start + std::chrono::seconds(i) + jitter[i % 8];
        times.push_back(now);
        round_with({}, static_cast<float>(i));
    }
    for (const auto& t : times)
        if (t >= now - LiveState::kKeptFor) ++kept_window;
    const Json::Value t = trend();
    ASSERT_EQ(static_cast<int>(t["t"].size()), kept_window);
    EXPECT_EQ(t["series"]["Q1F1"][kept_window - 1].asDouble(), rounds - 1.0);
    EXPECT_EQ(t["series"]["Q1F1"][0].asDouble(), static_cast<double>(rounds - kept_window));
}

// The page gets a current exactly as the record holds it, so that its own
// rounding to one decimal sees the true value: 1234571.25 is a tie, and
// 0.15f lies just above 0.15.
TEST_F(LiveStateTest, ViewCarriesExactSinglePrecisionValues) {
    for (const float current : {1234571.25f, 0.15f, 230.1f}) {
        round_with({}, current);
        const Json::Value view = tool::parse_json_text(state.view_json(), "view");
        ASSERT_EQ(view["feeds"][0]["name"].asString(), "Q1F1");
        EXPECT_EQ(view["feeds"][0]["current"].asDouble(), static_cast<double>(current)) << current;
    }
}

// Figures added by another part of vova-host reach /metrics as counters or
// gauges; a name that is no metric name is refused.
TEST_F(LiveStateTest, AddedCountersReachMetrics) {
    state.add_counter_source([] {
        return std::vector<vh::ExtraCounter>{{"mqtt_messages_sent", "MQTT messages sent", 3, true},
                                             {"mqtt_messages_queued", "MQTT messages queued", 2, false}};
    });
    const std::string metrics = state.metrics_text();
    EXPECT_NE(metrics.find("# HELP vova_mqtt_messages_sent_total MQTT messages sent\n"
                           "# TYPE vova_mqtt_messages_sent_total counter\n"
                           "vova_mqtt_messages_sent_total{cabinet=\"cabinet\"} 3\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("# TYPE vova_mqtt_messages_queued gauge\n"
                           "vova_mqtt_messages_queued{cabinet=\"cabinet\"} 2\n"),
              std::string::npos);
    const Json::Value view = tool::parse_json_text(state.view_json(), "view");
    ASSERT_EQ(view["extra"].size(), 2u);
    EXPECT_EQ(view["extra"][0]["label"].asString(), "MQTT messages sent");

    state.add_counter_source([] { return std::vector<vh::ExtraCounter>{{"bad-name", "x", 1, true}}; });
    EXPECT_THROW(state.metrics_text(), std::invalid_argument);
}

// What the cabinet's outputs could not write, as the round's end found it,
// reaches /metrics by output and the cabinet's card as one figure.
TEST_F(LiveStateTest, LossesReachMetricsAndTheCard) {
    // The outputs of a run, as its fan-out counts their writes.
    static constexpr vh::WriteKind records{"records", "record files"};
    static constexpr vh::WriteKind history{"history", "history rows"};
    static constexpr vh::WriteKind alarm_log{"alarm_log", "alarm log rounds"};
    static constexpr vh::WriteKind standard_output{"output", "output", true};
    vh::OutputLosses losses;
    for (const vh::WriteKind* kind : {&standard_output, &records, &history, &alarm_log})
        losses.writes.declare(*kind);
    state.show_losses([&losses](vh::OutputLosses& shown) { shown = losses; });
    round_with({});
    losses.writes.count(history, 2);
    losses.writes.count(alarm_log, 1);
    losses.mqtt_dropped = 7;
    const std::string before = state.metrics_text();
    EXPECT_NE(before.find("vova_failed_writes_total{cabinet=\"cabinet\",output=\"mqtt\"} 0\n"),
              std::string::npos)
        << "shown as the last round's end found them\n" << before;
    round_with({});
    const std::string metrics = state.metrics_text();
    EXPECT_NE(metrics.find("# TYPE vova_failed_writes_total counter\n"), std::string::npos);
    for (const auto& [output, count] : {std::pair<const char*, int>{"records", 0}, {"history", 2},
                                        {"alarm_log", 1}, {"output", 0}, {"mqtt", 7}})
        EXPECT_NE(metrics.find("vova_failed_writes_total{cabinet=\"cabinet\",output=\"" +
                               std::string(output) + "\"} " + std::to_string(count) + "\n"),
                  std::string::npos)
            << output << "\n" << metrics;
    Json::Value alarms_on(Json::arrayValue);
    EXPECT_EQ(state.summary(alarms_on)["writes_failed"].asUInt(), 10u);
}

// /metrics carries the readings in base units at the record's own
// precision, under the cabinet's name (escaped as a label value), and the
// times to the millisecond.
TEST_F(LiveStateTest, MetricsCarryReadingsExactly) {
    state.set_cabinet("west \"A\"");
    now += 123ms;
    round_with({}, 230.1f);
    const std::string metrics = state.metrics_text();
    const std::string cabinet = "cabinet=\"west \\\"A\\\"\"";
    const struct {
        const char* line;
    } expected[] = {
        {"vova_feed_current_amperes{CAB,position=\"Q1F1\"} 230.1\n"},
        {"vova_feed_current_amperes{CAB,position=\"Q2F72\"} 0\n"},
        {"vova_feed_switch_open{CAB,position=\"Q1F1\"} 0\n"},
        {"vova_voltage_volts{CAB,reading=\"in_voltage_a\"} 0\n"},
        {"vova_power_watts{CAB,reading=\"in_power\"} 0\n"},
        {"vova_rounds_total{CAB} 1\n"},
        {"vova_last_round_timestamp_seconds{CAB} 1576800000.123\n"},
        {"# TYPE vova_energy_joules gauge\n"},
    };
    for (const auto& e : expected) {
        std::string line = e.line;
        if (line.find("CAB") != std::string::npos) line.replace(line.find("CAB"), 3, cabinet);
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    }
}

// Readings are fresh while the last round published a record at most three
// intervals ago (and at least 10 s): past that, after a failed round, or
// with only the record restored from history, the cabinet is down. Down,
// its card and view say so with the record's age, and /metrics has
// vova_cabinet_up 0 and the record's time but none of its readings.
TEST_F(LiveStateTest, StaleReadingsAreNeverShownAsFresh) {
    enum class Step { kNone, kRestored, kRound, kFailed };
    const struct {
        Step step;
        std::chrono::milliseconds later;  // on the clock, after the step
        int interval_s;
        const char* state;
        bool up;
        int64_t age_ms;  // of the record shown; -1: none
    } steps[] = {
        {Step::kNone, 0ms, 1, "waiting", false, -1},
        // Restored from a history row written 5 minutes before (at 23:55:00).
        {Step::kRestored, 0ms, 1, "waiting", false, 300000},
        {Step::kRound, 0ms, 1, "ok", true, 0},
        // At 1 s a round, stale after 10 s, the least allowed.
        {Step::kNone, 10000ms, 1, "ok", true, 10000},
        {Step::kNone, 1ms, 1, "stale", false, 10001},
        {Step::kRound, 0ms, 5, "ok", true, 0},
        // At 5 s a round, after three intervals.
        {Step::kNone, 15000ms, 5, "ok", true, 15000},
        {Step::kNone, 1ms, 5, "stale", false, 15001},
        {Step::kRound, 2000ms, 5, "ok", true, 2000},
        // A failed round takes it down at once; the record keeps its age.
        {Step::kFailed, 1000ms, 5, "failing", false, 3000},
        {Step::kRound, 0ms, 5, "ok", true, 0},
    };
    const std::string cabinet = "{cabinet=\"cabinet\"}";
    int at = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(++at));
        state.set_interval(std::chrono::seconds(s.interval_s));
        if (s.step == Step::kRestored) {
            vh::RoundEnd restored;
            restored.completed = true;
            restored.restored_at = "2019-12-19T23:55:00Z";
            restored.publications = {{5080, std::string(5445, '\0')}};
            std::vector<vh::WriteFailure> failures;
            state.round_ended(restored, failures);
        } else if (s.step == Step::kRound) {
            round_with({});
        } else if (s.step == Step::kFailed) {
            vh::RoundEnd failed;
            failed.facts.round = ++round;
            failed.failure = "no answer";
            std::vector<vh::WriteFailure> failures;
            state.round_ended(failed, failures);
        }
        now += s.later;

        Json::Value alarms(Json::arrayValue);
        for (const Json::Value& shown :
             {state.summary(alarms), tool::parse_json_text(state.view_json(), "view")}) {
            EXPECT_EQ(shown["state"].asString(), s.state);
            EXPECT_EQ(shown["up"].asBool(), s.up);
            EXPECT_EQ(shown["stale_after_ms"].asInt64(), std::max(3000 * s.interval_s, 10000));
            EXPECT_EQ(shown.isMember("record_age_ms") ? shown["record_age_ms"].asInt64() : -1, s.age_ms);
        }
        const std::string metrics = state.metrics_text();
        EXPECT_NE(metrics.find("vova_cabinet_up" + cabinet + (s.up ? " 1\n" : " 0\n")), std::string::npos)
            << metrics;
        for (const char* reading :
             {"vova_feed_current_amperes{", "vova_feed_switch_open{", "vova_voltage_volts{",
              "vova_alarms_active{"})
            EXPECT_EQ(metrics.find(reading) != std::string::npos, s.up) << reading;
        // The record's time stays, so that its age can be told while down.
        if (s.age_ms >= 0) {
            const auto stamp = metrics.find("vova_record_timestamp_seconds" + cabinet + " ");
            ASSERT_NE(stamp, std::string::npos);
            const double at_s = std::stod(metrics.substr(metrics.find(' ', stamp) + 1));
            const auto now_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
            EXPECT_EQ(now_ms - std::llround(at_s * 1000), s.age_ms);
        }
    }
}

}  // namespace

namespace {

using vh::LiveSite;

// A completed round of `state` whose record is all zero, with `changes`.
void site_round(LiveState& state, int round, std::vector<AlarmChange> changes) {
    vh::RoundEnd end;
    end.facts.round = round;
    end.completed = true;
    end.publications = {{5080, std::string(5445, '\0')}};
    end.alarm_changes = std::move(changes);
    std::vector<vh::WriteFailure> failures;
    state.round_ended(end, failures);
}

// The overview has a card per cabinet in the site's order, and the alarms
// of all of them in one list, newest first, each with its cabinet.
TEST(LiveSiteTest, OverviewCardsAndAlarmsOfEveryCabinet) {
    LiveSite site;
    LiveState& a = site.add("north", 1s);
    LiveState& b = site.add("south \"2\"", 1s);
    site.add("idle", 1s);
    site_round(a, 1, {{true, "ENV", "02001", "温度上限告警", 1, {}}});
    std::this_thread::sleep_for(5ms);  // the alarms' times apart
    site_round(b, 1, {{true, "Q1F1" "02002", "02002", "Q1F1 open", 1, {}}});
    vh::RoundEnd failed;
    failed.facts.round = 2;
    failed.completed = false;
    failed.failure = "no answer";
    failed.link.failed_reads = 3;
    std::vector<vh::WriteFailure> failures;
    b.round_ended(failed, failures);

    const Json::Value o = tool::parse_json_text(site.overview_json(), "overview");
    ASSERT_EQ(o["cabinets"].size(), 3u);
    EXPECT_EQ(o["cabinets"][0]["name"].asString(), "north");
    EXPECT_EQ(o["cabinets"][0]["round"].asInt(), 1);
    EXPECT_TRUE(o["cabinets"][0]["completed"].asBool());
    EXPECT_EQ(o["cabinets"][0]["alarms_active"].asInt(), 1);
    EXPECT_EQ(o["cabinets"][1]["name"].asString(), "south \"2\"");
    EXPECT_FALSE(o["cabinets"][1]["completed"].asBool());
    EXPECT_EQ(o["cabinets"][1]["failure"].asString(), "no answer");
    EXPECT_EQ(o["cabinets"][1]["record_round"].asInt(), 1);
    EXPECT_EQ(o["cabinets"][1]["link"]["failed_reads"].asInt(), 3);
    EXPECT_EQ(o["cabinets"][2]["round"].asInt(), -1);
    EXPECT_FALSE(o["cabinets"][2]["has_record"].asBool());
    ASSERT_EQ(o["alarms"].size(), 2u);
    EXPECT_EQ(o["alarms"][0]["cabinet"].asString(), "south \"2\"");
    EXPECT_EQ(o["alarms"][0]["text"].asString(), "Q1F1 open");
    EXPECT_EQ(o["alarms"][1]["cabinet"].asString(), "north");
    EXPECT_EQ(o["alarms"][1]["text"].asString(), "温度上限告警");
    EXPECT_EQ(site.names(), (std::vector<std::string>{"north", "south \"2\"", "idle"}));
}

// /metrics of a site: each family once (one HELP, one TYPE), with the
// samples of every cabinet under it, each labelled with its cabinet; the
// run's own figures (pages following, the MQTT uplink one cabinet shows)
// once, without a cabinet, so that a sum over cabinets counts nothing twice.
TEST(LiveSiteTest, MetricsShareFamiliesAcrossCabinets) {
    LiveSite site;
    LiveState& north = site.add("north", 1s);
    north.show_upstream([] { return vh::UpstreamFigures{7, 2, 1}; });
    site_round(north, 1, {});
    site_round(site.add("south", 1s), 1, {});
    site.set_clients(3);
    const std::string text = site.metrics_text();
    std::map<std::string, int> helps;
    std::map<std::string, std::set<std::string>> cabinets;  // family -> cabinets sampled
    std::map<std::string, std::vector<std::string>> unlabelled;  // family -> its samples without a cabinet
    std::string family;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            family = line.substr(7, line.find(' ', 7) - 7);
            ++helps[family];
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        ASSERT_EQ(line.compare(0, family.size(), family), 0) << "a sample away from its family: " << line;
        const std::size_t at = line.find("cabinet=\"");
        if (at == std::string::npos)
            unlabelled[family].push_back(line);
        else
            cabinets[family].insert(line.substr(at + 9, line.find('"', at + 9) - at - 9));
    }
    const std::map<std::string, std::vector<std::string>> site_wide = {
        {"vova_live_clients", {"vova_live_clients 3"}},
        {"vova_mqtt_messages_sent_total", {"vova_mqtt_messages_sent_total 7"}},
        {"vova_mqtt_messages_queued", {"vova_mqtt_messages_queued 2"}},
        {"vova_mqtt_messages_dropped_total", {"vova_mqtt_messages_dropped_total 1"}},
    };
    EXPECT_EQ(unlabelled, site_wide);
    ASSERT_GT(helps.size(), 10u);
    for (const auto& entry : helps) {
        EXPECT_EQ(entry.second, 1) << entry.first;
        if (site_wide.count(entry.first) == 0)
            EXPECT_EQ(cabinets[entry.first], (std::set<std::string>{"north", "south"})) << entry.first;
        else
            EXPECT_TRUE(cabinets[entry.first].empty()) << entry.first << " also under a cabinet";
    }
    EXPECT_NE(text.find("vova_feed_current_amperes{cabinet=\"south\",position=\"Q2F72\"} 0\n"),
              std::string::npos);
}

// Without the feed-out series a site's text is the whole text less those
// two families, line for line.
TEST(LiveSiteTest, MetricsWithoutFeedOutsLeaveOutOnlyThoseFamilies) {
    LiveSite site;
    site_round(site.add("north", 1s), 1, {});
    site_round(site.add("south", 1s), 1, {});
    const auto lines_of = [](const std::string& text, bool drop_feeds) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const bool feed = line.find("vova_feed_current_amperes") != std::string::npos ||
                              line.find("vova_feed_switch_open") != std::string::npos;
            if (!(drop_feeds && feed) && line.find("timestamp_seconds") == std::string::npos)
                lines.push_back(line);
        }
        return lines;
    };
    const std::vector<std::string> all = lines_of(site.metrics_text(), false);
    const std::vector<std::string> without = lines_of(site.metrics_text(false), false);
    EXPECT_EQ(all.size(), without.size() + 2 * (2 + 2 * 144));  // HELP, TYPE, a sample a cabinet a position
    EXPECT_EQ(lines_of(site.metrics_text(), true), without);
    EXPECT_NE(std::find(without.begin(), without.end(), "# TYPE vova_current_amperes gauge"), without.end());
}

}  // namespace
