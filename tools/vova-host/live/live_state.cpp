#include "live/live_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <json/value.h>

#include "json_file.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

namespace {

using Ms = std::chrono::milliseconds;

// A float as the page gets it: the exact single-precision value, or null
// when it is not a number. The page rounds it to the reading's decimals
// itself; rounding a shortened decimal instead would round twice and can
// show the last digit one off (1234571.25 shortens to 1234571.2).
Json::Value number(float value) {
    if (!std::isfinite(value)) return Json::Value();
    return Json::Value(static_cast<double>(value));
}

const RecordField& field(const char* name) { return *find_field(name); }

// The readings that a trend can show: currents.
std::vector<const Reading*> current_readings() {
    std::vector<const Reading*> readings;
    for (std::size_t r = 0; r < kReadingCount; ++r)
        if (std::string(kReadings[r].unit) == "A") readings.push_back(&kReadings[r]);
    return readings;
}

std::vector<float> trend_values(const unsigned char* image) {
    std::vector<float> values;
    for (const Reading* reading : current_readings())
        values.push_back(float_at(image, field(reading->field), reading->index));
    for (int p = 0; p < kFeedPositions; ++p) {
        const ElementRef current = feed_current(p);
        values.push_back(float_at(image, *current.field, current.index));
    }
    return values;
}

// The level of a position's current, from its four limit bits; the worse
// limit wins.
const char* current_level(const unsigned char* image, int position) {
    if (feed_flag(image, FeedFlag::kCurrentHighHigh, position)) return "hh";
    if (feed_flag(image, FeedFlag::kCurrentLowLow, position)) return "ll";
    if (feed_flag(image, FeedFlag::kCurrentHigh, position)) return "h";
    if (feed_flag(image, FeedFlag::kCurrentLow, position)) return "l";
    return "ok";
}

bool valid_metric_name(const std::string& name) {
    if (name.empty() || !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c)) || c == '_';
    });
}

// A number in Prometheus text: integers without a fraction.
std::string metric_value(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// HELP text escapes backslash and newline.
std::string help_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void metric(std::string& out, const std::string& name, const std::string& help, bool counter,
            double value) {
    const std::string full = "vova_" + name + (counter ? "_total" : "");
    out += "# HELP " + full + " " + help_text(help) + "\n";
    out += "# TYPE " + full + (counter ? " counter\n" : " gauge\n");
    out += full + " " + metric_value(value) + "\n";
}

}  // namespace

struct LiveState::Snapshot {
    std::string image;
    int record_round;
    int64_t record_at_ms;
    int last_round;
    bool last_completed;
    std::string last_failure;
    double last_took_ms;
    int64_t last_at_ms;
    unsigned long rounds;
    unsigned long failed_rounds;
    LinkCounters link;
    std::size_t clients;
    std::vector<Alarm> on;
    std::vector<Alarm> ended;
};

LiveState::LiveState(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

int64_t LiveState::now_ms() const {
    return std::chrono::duration_cast<Ms>(now_().time_since_epoch()).count();
}

const std::vector<std::string>& LiveState::trend_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Reading* reading : current_readings()) all.push_back(reading->key);
        for (int p = 0; p < kFeedPositions; ++p) {
            char name[8];
            feed_branch_name(p, name);
            all.push_back(name);
        }
        return all;
    }();
    return names;
}

// The upstream figures as the latest round's end found them: written on the
// polling thread, read on the page's server thread, and kept alive by
// whichever of the two ends last.
struct LiveState::UpstreamShown {
    std::mutex mutex;
    UpstreamFigures figures;
};

void LiveState::show_upstream(std::function<UpstreamFigures()> figures) {
    upstream_ = std::move(figures);
    upstream_shown_ = std::make_shared<UpstreamShown>();
    add_counter_source([shown = upstream_shown_] {
        std::lock_guard<std::mutex> lock(shown->mutex);
        const UpstreamFigures& f = shown->figures;
        return std::vector<ExtraCounter>{
            {"mqtt_messages_sent", "MQTT messages the broker acknowledged", double(f.sent), true},
            {"mqtt_messages_queued", "MQTT messages waiting in the queue", double(f.queued), false},
            {"mqtt_messages_dropped", "MQTT messages dropped from a full queue", double(f.dropped),
             true}};
    });
}

void LiveState::round_ended(const RoundEnd& end, std::vector<WriteFailure>&) {
    if (upstream_) {
        const UpstreamFigures figures = upstream_();
        std::lock_guard<std::mutex> lock(upstream_shown_->mutex);
        upstream_shown_->figures = figures;
    }
    const int64_t at = now_ms();
    const Publication* record = nullptr;
    for (const Publication& publication : end.publications)
        if (publication.image.size() == kRecordSize) record = &publication;
    std::vector<float> sample;
    if (record != nullptr)
        sample = trend_values(reinterpret_cast<const unsigned char*>(record->image.data()));

    std::function<void()> notify;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (record != nullptr) {
            image_ = record->image;
            record_round_ = end.facts.round;
            record_at_ms_ = at;
        }
        last_round_ = end.facts.round;
        last_completed_ = end.completed;
        last_failure_ = end.failure;
        last_took_ms_ = std::chrono::duration<double, std::milli>(end.facts.took).count();
        last_at_ms_ = at;
        if (!end.restored_at) ++(end.completed ? rounds_ : failed_rounds_);
        link_ = end.link;
        for (const AlarmChange& change : end.alarm_changes) {
            if (change.begins) {
                on_[change.key] = Alarm{change.key, change.id, change.text, at, end.facts.round};
                continue;
            }
            auto it = on_.find(change.key);
            Alarm ended = it != on_.end() ? it->second : Alarm{change.key, change.id, change.text};
            if (it != on_.end()) on_.erase(it);
            ended.ended_ms = at;
            ended.ended_round = end.facts.round;
            ended_.push_front(std::move(ended));
        }
        if (!sample.empty() &&
            (trend_.empty() || at - trend_.back().at_ms >= Ms(kTrendSpacing).count()))
            trend_.push_back({at, std::move(sample)});
        prune(at);
        notify = notify_;
    }
    if (notify) notify();
}

void LiveState::prune(int64_t now) {
    const int64_t oldest = now - Ms(kKeptFor).count();
    while (!trend_.empty() && trend_.front().at_ms < oldest) trend_.pop_front();
    while (!ended_.empty() && (ended_.size() > kEndedKept || ended_.back().ended_ms < oldest))
        ended_.pop_back();
}

void LiveState::add_counter_source(CounterSource source) {
    const std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(std::move(source));
}

void LiveState::on_update(std::function<void()> notify) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notify_ = std::move(notify);
}

void LiveState::set_clients(std::size_t clients) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clients_ = clients;
}

LiveState::Snapshot LiveState::copy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    Snapshot s{image_,        record_round_, record_at_ms_, last_round_,    last_completed_,
               last_failure_, last_took_ms_, last_at_ms_,   rounds_,        failed_rounds_,
               link_,         clients_,      {},            {ended_.begin(), ended_.end()}};
    for (const auto& entry : on_) s.on.push_back(entry.second);
    return s;
}

std::vector<ExtraCounter> LiveState::extra_counters() const {
    std::vector<CounterSource> sources;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sources = sources_;
    }
    std::vector<ExtraCounter> all;
    for (const CounterSource& source : sources)
        for (ExtraCounter& counter : source()) {
            if (!valid_metric_name(counter.name))
                throw std::invalid_argument("live page: \"" + counter.name +
                                            "\" is not a metric name");
            all.push_back(std::move(counter));
        }
    return all;
}

namespace {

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

}  // namespace

// The alarms on, newest first, and those that ended lately, newest first.
Json::Value LiveState::alarms_value(std::vector<Alarm> on, const std::vector<Alarm>& ended) {
    std::stable_sort(on.begin(), on.end(),
                     [](const Alarm& a, const Alarm& b) { return a.since_ms > b.since_ms; });
    Json::Value alarms(Json::objectValue);
    alarms["on"] = Json::Value(Json::arrayValue);
    alarms["ended"] = Json::Value(Json::arrayValue);
    for (const Alarm& a : on)
        alarms["on"].append(alarm_json(a.key, a.id, a.text, a.since_ms, a.since_round));
    for (const Alarm& a : ended) {
        Json::Value alarm = alarm_json(a.key, a.id, a.text, a.since_ms, a.since_round);
        alarm["ended_ms"] = Json::Int64(a.ended_ms);
        alarm["ended_round"] = a.ended_round;
        alarms["ended"].append(alarm);
    }
    return alarms;
}

std::string LiveState::alarms_json() const {
    const Snapshot s = copy();
    Json::Value alarms = alarms_value(s.on, s.ended);
    alarms["round"] = s.last_round;
    return tool::to_json_line(alarms);
}

std::string LiveState::view_json() const {
    const Snapshot s = copy();
    const std::vector<ExtraCounter> extras = extra_counters();
    Json::Value view(Json::objectValue);
    view["round"] = s.last_round;
    view["completed"] = s.last_completed;
    view["failure"] = s.last_failure;
    view["at_ms"] = Json::Int64(s.last_at_ms);

    Json::Value& link = view["link"];
    link["rounds"] = Json::UInt64(s.rounds);
    link["failed_rounds"] = Json::UInt64(s.failed_rounds);
    link["reads"] = Json::UInt64(s.link.reads);
    link["failed_reads"] = Json::UInt64(s.link.failed_reads);
    link["retries"] = Json::UInt64(s.link.retries);
    link["reconnects"] = Json::UInt64(s.link.reconnects);
    link["last_round_ms"] = std::round(s.last_took_ms * 10.0) / 10.0;
    link["clients"] = Json::UInt64(s.clients);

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
        for (std::size_t b = 0; b < kStatusBitCount; ++b) {
            const StatusBit& bit = kStatusBits[b];
            const bool set = (word_at(image, field(bit.field), 0) >> bit.bit & 1) != 0;
            Json::Value item(Json::objectValue);
            item["section"] = bit.section;
            item["label"] = bit.label;
            item["text"] = set ? bit.set_text : bit.clear_text;
            item["fault"] = set == bit.set_is_fault;
            states.append(item);
        }
        const RecordField& unit_comm = field("output_comm_fail_status");
        Json::Value& feeds = view["feeds"] = Json::Value(Json::arrayValue);
        for (int p = 0; p < kFeedPositions; ++p) {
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
            item["unit_comm_fail"] = (word_at(image, unit_comm, 0) >> feed_unit(p) & 1) != 0;
            feeds.append(item);
        }
    }

    view["alarms"] = alarms_value(s.on, s.ended);

    Json::Value& extra = view["extra"] = Json::Value(Json::arrayValue);
    for (const ExtraCounter& counter : extras) {
        Json::Value item(Json::objectValue);
        item["name"] = counter.name;
        item["label"] = counter.label;
        item["value"] = counter.value;
        extra.append(item);
    }
    return tool::to_exact_json_line(view);
}

std::optional<std::string> LiveState::record_json(int* round) const {
    std::string image;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (image_.empty()) return std::nullopt;
        image = image_;
        if (round != nullptr) *round = record_round_;
    }
    return tool::to_json_pretty(record_to_json(reinterpret_cast<const unsigned char*>(image.data()))) +
           "\n";
}

std::string LiveState::trend_json(const std::vector<std::string>& names) const {
    const std::vector<std::string>& all = trend_names();
    std::vector<std::pair<std::string, std::size_t>> chosen;
    for (const std::string& name : names) {
        const auto it = std::find(all.begin(), all.end(), name);
        if (it != all.end()) chosen.emplace_back(name, static_cast<std::size_t>(it - all.begin()));
    }
    Json::Value trend(Json::objectValue);
    trend["t"] = Json::Value(Json::arrayValue);
    trend["series"] = Json::Value(Json::objectValue);
    for (const auto& entry : chosen) trend["series"][entry.first] = Json::Value(Json::arrayValue);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Sample& sample : trend_) {
        trend["t"].append(static_cast<double>(sample.at_ms) / 1000.0);
        for (const auto& entry : chosen)
            trend["series"][entry.first].append(number(sample.values[entry.second]));
    }
    return tool::to_exact_json_line(trend);
}

std::string LiveState::metrics_text() const {
    const Snapshot s = copy();
    const std::vector<ExtraCounter> extras = extra_counters();
    std::string out;
    metric(out, "rounds", "Polling rounds that published a record.", true,
           static_cast<double>(s.rounds));
    metric(out, "failed_rounds", "Polling rounds abandoned without a record.", true,
           static_cast<double>(s.failed_rounds));
    metric(out, "reads", "Modbus reads asked for.", true, static_cast<double>(s.link.reads));
    metric(out, "failed_reads", "Modbus reads that failed after every retry.", true,
           static_cast<double>(s.link.failed_reads));
    metric(out, "retries", "Repeated Modbus read attempts.", true,
           static_cast<double>(s.link.retries));
    metric(out, "reconnects", "Modbus links opened again after a loss.", true,
           static_cast<double>(s.link.reconnects));
    metric(out, "last_round", "The number of the last round (0: a stored record restored).",
           false, static_cast<double>(s.last_round));
    metric(out, "last_round_seconds", "How long the last round took.", false,
           s.last_took_ms / 1000.0);
    metric(out, "last_round_timestamp_seconds", "When the last round ended (Unix time).", false,
           static_cast<double>(s.last_at_ms) / 1000.0);
    metric(out, "alarms_active", "Alarm signals on.", false, static_cast<double>(s.on.size()));
    metric(out, "live_clients", "Live pages following the updates.", false,
           static_cast<double>(s.clients));
    for (const ExtraCounter& counter : extras)
        metric(out, counter.name, counter.label, counter.counter, counter.value);
    return out;
}

}  // namespace vh
