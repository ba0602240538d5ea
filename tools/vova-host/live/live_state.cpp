#include "live/live_state.h"
#include "live/live_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <json/value.h>

#include "json_file.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

namespace live_parts {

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
const std::vector<const Reading*>& current_readings() {
    static const std::vector<const Reading*> readings = [] {
        std::vector<const Reading*> all;
        for (std::size_t r = 0; r < kReadingCount; ++r)
            if (std::string(kReadings[r].unit) == "A") all.push_back(&kReadings[r]);
        return all;
    }();
    return readings;
}

// The trend's values of a record, into `values` (its room kept).
void trend_values(const unsigned char* image, std::vector<float>& values) {
    values.clear();
    for (const Reading* reading : current_readings())
        values.push_back(float_at(image, field(reading->field), reading->index));
    for (int p = 0; p < kFeedPositions; ++p) {
        const ElementRef current = feed_current(p);
        values.push_back(float_at(image, *current.field, current.index));
    }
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

// A number in Prometheus text, the shortest that reads back as the same
// double: nothing is lost to rounding.
void append_metric_value(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[40];
        out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
}

std::string metric_value(double value) {
    std::string out;
    append_metric_value(out, value);
    return out;
}

// A reading as the record holds it: the shortest text of the float itself
// (229.3, not 229.3000030517578), scaled to the base unit when `scale` is
// not 1 (the shortest text read back as a double, so that 1.2 kW is 1200 W).
void append_reading_value(std::string& out, float value, double scale) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char text[40];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    if (scale == 1.0) {
        out.append(text, static_cast<std::size_t>(end - text));
        return;
    }
    double shortest = 0;
    std::from_chars(text, end, shortest);
    append_metric_value(out, shortest * scale);
}

// Milliseconds since the epoch as exact seconds: "1797353080.123".
std::string seconds_of_ms(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(ms) / 1000),
                  static_cast<long long>(std::llabs(ms) % 1000));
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

// A label value escapes backslash, quote and newline.
std::string label_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void family(std::string& out, const std::string& full, const std::string& help, bool counter) {
    out += "# HELP " + full + " " + help_text(help) + "\n";
    out += "# TYPE " + full + (counter ? " counter\n" : " gauge\n");
}

// The readings' families, by the unit the record gives them in: the
// metric's name carries the base unit, and the value is scaled to it.
const ReadingFamily kReadingFamilies[6] = {
    {"V", "vova_voltage_volts", "Voltages the cabinet measures, by reading.", 1.0},
    {"A", "vova_current_amperes", "Incoming and line currents, by reading.", 1.0},
    {"Hz", "vova_frequency_hertz", "The incoming frequency.", 1.0},
    {"kW", "vova_power_watts", "Active power, by reading.", 1000.0},
    {"kWh", "vova_energy_joules", "Energy imported and net, by reading.", 3.6e6},
    {"", "vova_ratio", "Power factors and the unbalance, by reading.", 1.0},
};

// A history row's time ("2026-12-18T01:02:03Z", UTC) in milliseconds since
// the epoch; none when it is not that.
std::optional<int64_t> utc_ms(const std::string& text) {
    std::tm tm{};
    char zone = 0;
    int end = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone, &end) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(end) != text.size())
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const time_t seconds = timegm(&tm);
    if (seconds == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000;
}

}  // namespace live_parts

using namespace live_parts;

LiveState::LiveState(std::function<Clock::time_point()> now)
    : now_(std::move(now)),
      trend_(trend_names().size(),
             trend_shape(trend_names().size(), std::numeric_limits<std::size_t>::max(), kKeptFor, kTrendSpacing),
             kKeptFor) {
    sample_.reserve(trend_names().size());
    auto first = std::make_shared<Snapshot>();
    first->cabinet = cabinet_;
    first->stale_after_ms = stale_after_ms_;
    published_ = std::move(first);
}

void LiveState::set_cabinet(std::string name) {
    cabinet_ = std::move(name);
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->cabinet = cabinet_;
    const std::lock_guard<std::mutex> lock(published_mutex_);
    published_ = std::move(next);
}

void LiveState::set_interval(std::chrono::milliseconds interval) {
    const auto spacing = Ms(kTrendSpacing).count();
    const auto each = std::max<int64_t>(1, interval.count());
    trend_step_ = static_cast<int>(std::max<int64_t>(1, (spacing + each - 1) / each));
    stale_after_ms_ = std::max<int64_t>(kStaleIntervals * interval.count(), Ms(kStaleAtLeast).count());
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->stale_after_ms = stale_after_ms_;
    const std::lock_guard<std::mutex> lock(published_mutex_);
    published_ = std::move(next);
}

void LiveState::set_trend_budget(std::size_t bytes) {
    trend_.reshape(trend_shape(trend_names().size(), bytes, kKeptFor, kTrendSpacing));
}

std::shared_ptr<const LiveState::Snapshot> LiveState::snapshot() const {
    const std::lock_guard<std::mutex> lock(published_mutex_);
    return published_;
}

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

void UpstreamShown::set(const UpstreamFigures& figures) {
    const std::lock_guard<std::mutex> lock(mutex_);
    figures_ = figures;
}

UpstreamFigures UpstreamShown::get() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
}

std::vector<ExtraCounter> UpstreamShown::counters() const {
    const UpstreamFigures f = get();
    return std::vector<ExtraCounter>{
        {"mqtt_messages_sent", "MQTT messages the broker acknowledged", double(f.sent), true, true},
        {"mqtt_messages_queued", "MQTT messages waiting in the queue", double(f.queued), false, true},
        {"mqtt_messages_dropped", "MQTT messages dropped from a full queue", double(f.dropped), true,
         true}};
}

void LiveState::show_losses(std::function<void(OutputLosses&)> losses) {
    losses_ = std::move(losses);
}

void LiveState::show_upstream(std::function<UpstreamFigures()> figures) {
    auto shown = std::make_shared<UpstreamShown>();
    follow_upstream(std::move(figures), shown);
    add_counter_source([shown] { return shown->counters(); });
}

void LiveState::follow_upstream(std::function<UpstreamFigures()> figures,
                                std::shared_ptr<UpstreamShown> shown) {
    upstream_ = std::move(figures);
    upstream_shown_ = std::move(shown);
}

void LiveState::round_ended(const RoundEnd& end, std::vector<WriteFailure>&) {
    if (upstream_) upstream_shown_->set(upstream_());
    const int64_t now = now_ms();
    // A restored record is as old as its history row: shown with that age
    // (and in the trend at that time), never as a fresh reading.
    int64_t at = now;
    if (end.restored_at) at = std::min(now, utc_ms(*end.restored_at).value_or(now));
    const Publication* record = nullptr;
    for (const Publication& publication : end.publications)
        if (publication.image.size() == kRecordSize) record = &publication;
    if (record != nullptr) {
        image_ = record->image;
        record_round_ = end.facts.round;
        record_at_ms_ = at;
    }
    if (!end.restored_at) ++(end.completed ? rounds_ : failed_rounds_);
    // The restored record's alarms were on before the restart and make no
    // change: the card shows them on all the same, since round 0.
    const auto begins = [&](const std::string& key, const std::string& id, const std::string& text) {
        Alarm& alarm = put_on(key, id, text);
        alarm.since_ms = now;
        alarm.since_round = end.facts.round;
        alarm.ended_ms = 0;
        alarm.ended_round = 0;
    };
    if (end.restored_at)
        for (const SignalCall& call : end.signal_calls)
            if (call.state) begins(call.key(), call.id(), call.text());
    for (const AlarmChange& change : end.alarm_changes) {
        if (change.begins) {
            begins(change.key, change.id, change.text);
            continue;
        }
        const auto [place, found] = find_on(change.key);
        Alarm& ended = ended_.push_front();
        if (found) {
            ended = on_[place];
            take_off(place);
        } else {
            name_alarm(ended, change.key, change.id, change.text);
            ended.since_ms = 0;
            ended.since_round = 0;
        }
        ended.ended_ms = now;
        ended.ended_round = end.facts.round;
    }
    if (record != nullptr && (!trend_started_ || ++records_since_kept_ >= trend_step_)) {
        trend_values(reinterpret_cast<const unsigned char*>(record->image.data()), sample_);
        trend_.add(at, sample_.data());
        trend_started_ = true;
        records_since_kept_ = 0;
    }
    prune(now);

    std::shared_ptr<Snapshot> next = snapshots_.free();
    next->cabinet = cabinet_;
    next->image = image_;
    next->record_round = record_round_;
    next->record_at_ms = record_at_ms_;
    next->stale_after_ms = stale_after_ms_;
    next->last_round = end.facts.round;
    next->last_completed = end.completed;
    next->last_failure = end.failure;
    next->last_took_ms = std::chrono::duration<double, std::milli>(end.facts.took).count();
    next->last_at_ms = now;
    next->rounds = rounds_;
    next->failed_rounds = failed_rounds_;
    next->link = end.link;
    if (losses_) losses_(next->losses);
    next->on.clear();
    for (const Alarm& alarm : on_) next->on.add() = alarm;
    next->ended.clear();
    for (std::size_t i = 0; i < ended_.size(); ++i) next->ended.add() = ended_[i];
    std::shared_ptr<const Snapshot> previous = std::move(next);
    {
        const std::lock_guard<std::mutex> lock(published_mutex_);
        published_.swap(previous);
    }
    previous.reset();  // a reader may still hold it; if not, freed here, outside the lock
    std::shared_ptr<const std::function<void()>> notify;
    {
        const std::lock_guard<std::mutex> lock(hooks_mutex_);
        notify = notify_;
    }
    if (notify) (*notify)();
}

void LiveState::name_alarm(Alarm& alarm, const std::string& key, const std::string& id,
                           const std::string& text) {
    if (alarm.names != nullptr && alarm.names->same(key, id, text)) return;
    alarm.own.reset();
    alarm.names = SignalNamePool::run().intern(key, id, text);
    if (alarm.names != nullptr) return;
    alarm.own = std::make_shared<const SignalNames>(SignalNames{key, id, text});
    alarm.names = alarm.own.get();
}

std::pair<std::size_t, bool> LiveState::find_on(const std::string& key) const {
    const auto at = std::lower_bound(on_.begin(), on_.end(), key,
                                     [](const Alarm& a, const std::string& k) { return a.key() < k; });
    return {static_cast<std::size_t>(at - on_.begin()), at != on_.end() && at->key() == key};
}

LiveState::Alarm& LiveState::put_on(const std::string& key, const std::string& id,
                                    const std::string& text) {
    const auto [place, found] = find_on(key);
    if (found) {
        name_alarm(on_[place], key, id, text);
        return on_[place];
    }
    name_alarm(on_.add(), key, id, text);
    std::rotate(on_.begin() + static_cast<std::ptrdiff_t>(place), on_.end() - 1, on_.end());
    return on_[place];
}

void LiveState::take_off(std::size_t place) {
    // Its slot moved past the alarms on, for the next to begin.
    std::rotate(on_.begin() + static_cast<std::ptrdiff_t>(place),
                on_.begin() + static_cast<std::ptrdiff_t>(place) + 1, on_.end());
    on_.pop_back();
}

LiveState::Freshness LiveState::freshness(const Snapshot& s) const {
    const int64_t age = s.image.empty() ? 0 : std::max<int64_t>(0, now_ms() - s.record_at_ms);
    if (s.last_round <= 0) return {"waiting", false, age};
    if (!s.last_completed) return {"failing", false, age};
    if (s.record_round <= 0 || age > s.stale_after_ms) return {"stale", false, age};
    return {"ok", true, age};
}

// What the page needs to tell fresh readings from stale ones: the state,
// the record's age as of this answer, and the age past which the page
// takes it as stale while no update comes.
void LiveState::add_freshness(Json::Value& out, const Snapshot& s, const Freshness& f) {
    out["state"] = f.state;
    out["up"] = f.up;
    out["stale_after_ms"] = Json::Int64(s.stale_after_ms);
    if (!s.image.empty()) out["record_age_ms"] = Json::Int64(f.record_age_ms);
}

void LiveState::prune(int64_t now) {
    const int64_t oldest = now - Ms(kKeptFor).count();
    while (!ended_.empty() && (ended_.size() > kEndedKept || ended_.back().ended_ms < oldest))
        ended_.pop_back();
}

void LiveState::add_counter_source(CounterSource source) {
    const std::lock_guard<std::mutex> lock(hooks_mutex_);
    sources_.push_back(std::move(source));
}

void LiveState::on_update(std::function<void()> notify) {
    const std::lock_guard<std::mutex> lock(hooks_mutex_);
    notify_ = notify ? std::make_shared<const std::function<void()>>(std::move(notify)) : nullptr;
}

void LiveState::set_clients(std::size_t clients) { clients_ = clients; }

std::vector<ExtraCounter> LiveState::extra_counters() const {
    std::vector<CounterSource> sources;
    {
        const std::lock_guard<std::mutex> lock(hooks_mutex_);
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

}  // namespace vh
