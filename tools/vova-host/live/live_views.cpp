// The live state as the page reads it: the cabinet's view, its record,
// its alarms, its trend, and its card on the site's overview.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <json/value.h>

#include "json_file.h"
#include "live/live_parts.h"
#include "live/live_state.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

using namespace live_parts;

namespace {

// Builds the JSON answers of the live page from what the polling thread last published. Apart from
// the trend, each answer takes one snapshot pointer and reads round, record, alarms and link
// figures from it, so they belong together even if a new round is published meanwhile. What is not
// in the snapshot is read at the time of the request: the count of clients, the extra counters,
// the record's freshness and the trend, which has its own lock. The page and the overview's card
// share the helpers for alarms, link figures and the last round, so both use the same keys.
Json::Value alarm_json(const std::string& key, const std::string& id, const std::string& text,
                       int64_t since_ms, int since_round) {
    Json::Value alarm(Json::objectValue);
    alarm["key"] = key;
    alarm["id"] = id;
    alarm["text"] = text;
    alarm["since_ms"] = Json::Int64(since_ms);
    alarm["since_round"] = since_round;
    return alarm;
}

// The rounds and the link's figures, as the cabinet's page and its card
// show them.
Json::Value link_json(unsigned long rounds, unsigned long failed_rounds, const LinkCounters& counters) {
    Json::Value link(Json::objectValue);
    link["rounds"] = Json::UInt64(rounds);
    link["failed_rounds"] = Json::UInt64(failed_rounds);
    link["reads"] = Json::UInt64(counters.reads);
    link["failed_reads"] = Json::UInt64(counters.failed_reads);
    link["retries"] = Json::UInt64(counters.retries);
    link["reconnects"] = Json::UInt64(counters.reconnects);
    return link;
}

}  // namespace

// The alarms on, newest first, and those that ended lately, newest first.
Json::Value LiveState::alarms_value(const KeptList<Alarm>& on_by_key, const KeptList<Alarm>& ended) {
    // The snapshot is shared and must not change, and its alarms are in key order, so a copy is
    // sorted. The ended ones already come newest first and are used as they are.
    std::vector<Alarm> on(on_by_key.begin(), on_by_key.end());
    // Stable, so alarms that began in the same millisecond stay in key order and don't swap places
    // between answers.
    std::stable_sort(on.begin(), on.end(),
                     [](const Alarm& a, const Alarm& b) { return a.since_ms > b.since_ms; });
    Json::Value alarms(Json::objectValue);
    alarms["on"] = Json::Value(Json::arrayValue);
    alarms["ended"] = Json::Value(Json::arrayValue);
    for (const Alarm& a : on)
        alarms["on"].append(alarm_json(a.key(), a.id(), a.text(), a.since_ms, a.since_round));
    for (const Alarm& a : ended) {
        Json::Value alarm = alarm_json(a.key(), a.id(), a.text(), a.since_ms, a.since_round);
        alarm["ended_ms"] = Json::Int64(a.ended_ms);
        alarm["ended_round"] = a.ended_round;
        alarms["ended"].append(alarm);
    }
    return alarms;
}

std::string LiveState::alarms_json() const {
    // The pointer is held to the end of the function: `s` only refers into the snapshot, which
    // this keeps alive while the polling thread publishes newer ones.
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    Json::Value alarms = alarms_value(s.on, s.ended);
    alarms["round"] = s.last_round;
    return tool::to_json_line(alarms);
}

std::string LiveState::view_json() const {
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    const std::vector<ExtraCounter> extras = extra_counters();
    Json::Value view(Json::objectValue);
    view["cabinet"] = s.cabinet;
    add_last_round(view, s);

    Json::Value& link = view["link"] = link_json(s.rounds, s.failed_rounds, s.link);
    // Kept to one decimal: 12.34 ms becomes 123.4, rounds to 123 and is shown as 12.3.
    link["last_round_ms"] = std::round(s.last_took_ms * 10.0) / 10.0;
    link["clients"] = Json::UInt64(clients_.load());

    // Before the first record the keys set in the block below are absent altogether, so a reader
    // has to test has_record first. Alarms, link and extra figures are given either way.
    view["has_record"] = !s.image.empty();
    if (!s.image.empty()) {
        const auto* image = reinterpret_cast<const unsigned char*>(s.image.data());
        view["record_round"] = s.record_round;
        view["record_at_ms"] = Json::Int64(s.record_at_ms);
        view["record_time"] = time_stamp_text(image + find_field("time_stamp")->offset);
        Json::Value& readings = view["readings"] = Json::Value(Json::arrayValue);
        for (std::size_t r = 0; r < kReadingCount; ++r) {
            const Reading& reading = kReadings[r];
            Json::Value item(Json::objectValue);
            item["key"] = reading.key;
            item["section"] = reading.section;
            item["label"] = reading.label;
            item["unit"] = reading.unit;
            item["decimals"] = reading.decimals;
            item["value"] = number(float_at(image, field(reading.field), reading.index));
            readings.append(item);
        }
        Json::Value& states = view["states"] = Json::Value(Json::arrayValue);
        for (std::size_t b = 0; b < kStateReadingCount; ++b) {
            const StateReading& bit = kStateReadings[b];
            // The shift binds tighter than the &, so this moves the wanted bit to the lowest place
            // and masks it: with bit 3, a word of 0x0008 gives 1.
            const bool set = (word_at(image, field(bit.field), 0) >> bit.bit & 1) != 0;
            Json::Value item(Json::objectValue);
            item["section"] = bit.section;
            item["label"] = bit.label;
            item["text"] = set ? bit.set_text : bit.clear_text;
            // Some bits report a fault when set, others when clear. For a bit whose set_is_fault
            // is false, a clear bit compares equal and is the fault.
            item["fault"] = set == bit.set_is_fault;
            states.append(item);
        }
        const RecordField& unit_comm = field("output_comm_fail_status");
        Json::Value& feeds = view["feeds"] = Json::Value(Json::arrayValue);
        for (int p = 0; p < kFeedPositions; ++p) {
            // Room for a branch name of at most seven characters and its terminating zero; the
            // JSON value takes its own copy, so the buffer can be reused for the next position.
            char name[8];
            feed_branch_name(p, name);
            const ElementRef current = feed_current(p);
            Json::Value item(Json::objectValue);
            item["name"] = name;
            item["group"] = feed_group(p);
            item["unit"] = feed_unit(p);
            item["current"] = number(float_at(image, *current.field, current.index));
            item["switch_open"] = feed_flag(image, FeedFlag::kSwitchOpen, p);
            item["level"] = current_level(image, p);
            // The unit's number is its bit in the word, so all positions of one unit show the same
            // answer: for unit 3, bit 3 (0x0008).
            item["unit_comm_fail"] = (word_at(image, unit_comm, 0) >> feed_unit(p) & 1) != 0;
            feeds.append(item);
        }
    }

    view["alarms"] = alarms_value(s.on, s.ended);

    view["extra"] = extras_json(extras);
    return tool::to_exact_json_line(view);
}

// Keeps the order given and yields an empty array when there are no figures. Whether a figure is a
// counter or a gauge is not passed on.
Json::Value LiveState::extras_json(const std::vector<ExtraCounter>& extras) {
    Json::Value extra(Json::arrayValue);
    for (const ExtraCounter& counter : extras) {
        Json::Value item(Json::objectValue);
        item["name"] = counter.name;
        item["label"] = counter.label;
        item["value"] = counter.value;
        extra.append(item);
    }
    return extra;
}

void LiveState::add_last_round(Json::Value& out, const Snapshot& s) const {
    out["round"] = s.last_round;
    out["completed"] = s.last_completed;
    out["failure"] = s.last_failure;
    out["at_ms"] = Json::Int64(s.last_at_ms);
    // Judged at the time of the answer, not at the round's end, so the same snapshot can turn
    // stale between two requests when no new record comes.
    add_freshness(out, s, freshness(s));
}

std::optional<std::string> LiveState::record_json(int* round) const {
    const auto s = snapshot();
    if (s->image.empty()) return std::nullopt;
    // Written only when there is a record, and from the same snapshot as the text; otherwise the
    // caller's variable is left untouched.
    if (round != nullptr) *round = s->record_round;
    const std::string& image = s->image;
    return tool::to_json_pretty(record_to_json(reinterpret_cast<const unsigned char*>(image.data()))) +
           "\n";
}

std::string LiveState::trend_json(const std::vector<std::string>& names) const {
    const std::vector<std::string>& all = trend_names();
    std::vector<std::string> chosen;
    std::vector<std::size_t> indices;
    for (const std::string& name : names) {
        const auto it = std::find(all.begin(), all.end(), name);
        // A name asked for twice is taken once, at its first place: the output is keyed by name,
        // so a second pass would only rewrite the same series.
        if (it == all.end() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) continue;
        chosen.push_back(name);
        // The place in trend_names() is the number of the series in the trend window, so the order
        // of those names must match the order of the stored samples.
        indices.push_back(static_cast<std::size_t>(it - all.begin()));
    }
    const TrendWindow::Points points = trend_.points(indices);
    Json::Value trend(Json::objectValue);
    Json::Value& t = trend["t"] = Json::Value(Json::arrayValue);
    for (const int64_t at : points.at_ms) t.append(static_cast<double>(at) / 1000.0);
    // `values[k]` belongs to `chosen[k]`, since both follow the order of `indices`.
    const auto series = [&](const char* key, const std::vector<std::vector<float>>& values) {
        Json::Value& out = trend[key] = Json::Value(Json::objectValue);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            Json::Value& one = out[chosen[k]] = Json::Value(Json::arrayValue);
            for (const float v : values[k]) one.append(number(v));
        }
    };
    series("series", points.mean);
    // Sent only once samples are folded into buckets, so a reader must treat "min" and "max" as
    // optional.
    if (points.buckets > 0) {
        series("min", points.least);
        series("max", points.most);
    }
    return tool::to_exact_json_line(trend);
}
Json::Value LiveState::summary(Json::Value& alarms) const {
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    Json::Value card(Json::objectValue);
    card["name"] = s.cabinet;
    add_last_round(card, s);
    card["has_record"] = !s.image.empty();
    // Set up front so that the card has the key even without a record.
    card["units_not_answering"] = 0;
    if (!s.image.empty()) {
        const auto* image = reinterpret_cast<const unsigned char*>(s.image.data());
        card["record_round"] = s.record_round;
        card["record_at_ms"] = Json::Int64(s.record_at_ms);
        card["record_time"] = time_stamp_text(image + find_field("time_stamp")->offset);
        const unsigned word = word_at(image, field("output_comm_fail_status"), 0);
        int units = 0;
        // Units count from 1, so bit 0 is passed over: a word of 0x0003 gives one unit, not two.
        for (int unit = 1; unit <= kFeedUnits; ++unit) units += (word >> unit & 1) != 0;
        card["units_not_answering"] = units;
    }
    card["alarms_active"] = Json::UInt64(s.on.size());
    card["link"] = link_json(s.rounds, s.failed_rounds, s.link);
    // One figure for everything lost: 2 failed writes and 3 dropped MQTT messages show as 5.
    card["writes_failed"] = Json::UInt64(s.losses.writes.total() + s.losses.mqtt_dropped);
    // Appended to the caller's list, which may already hold other cabinets' alarms; hence the
    // cabinet's name on each. They go in by key, not by time, so any order across cabinets is the
    // caller's to make.
    for (const Alarm& a : s.on) {
        Json::Value alarm = alarm_json(a.key(), a.id(), a.text(), a.since_ms, a.since_round);
        alarm["cabinet"] = s.cabinet;
        alarms.append(alarm);
    }
    return card;
}

}  // namespace vh
