#include "live/live_state.h"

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
std::string metric_value(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A reading as the record holds it: the shortest text of the float itself
// (229.3, not 229.3000030517578), scaled to the base unit when `scale` is
// not 1.
std::string reading_value(float value, double scale) {
    if (!std::isfinite(value) || scale == 1.0) {
        if (std::isnan(value)) return "NaN";
        if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
        char text[40];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return std::string(text, end);
    }
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return metric_value(std::strtod(std::string(text, end).c_str(), nullptr) * scale);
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
struct ReadingFamily {
    const char* unit;  // as in kReadings
    const char* name;
    const char* help;
    double scale;
};
constexpr ReadingFamily kReadingFamilies[] = {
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

}  // namespace

struct LiveState::Snapshot {
    std::string cabinet;
    std::string image;
    int record_round = 0;
    int64_t record_at_ms = 0;
    int64_t stale_after_ms = 0;
    int last_round = -1;  // none yet
    bool last_completed = false;
    std::string last_failure;
    double last_took_ms = 0;
    int64_t last_at_ms = 0;
    unsigned long rounds = 0;
    unsigned long failed_rounds = 0;
    LinkCounters link;
    OutputLosses losses;
    std::vector<Alarm> on;
    std::vector<Alarm> ended;
};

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

// The upstream figures as the latest round's end found them: written on the
// polling thread, read on the page's server thread, and kept alive by
// whichever of the two ends last.
struct LiveState::UpstreamShown {
    std::mutex mutex;
    UpstreamFigures figures;
};

void LiveState::show_losses(std::function<OutputLosses()> losses) { losses_ = std::move(losses); }

void LiveState::show_upstream(std::function<UpstreamFigures()> figures) {
    upstream_ = std::move(figures);
    upstream_shown_ = std::make_shared<UpstreamShown>();
    add_counter_source([shown = upstream_shown_] {
        std::lock_guard<std::mutex> lock(shown->mutex);
        const UpstreamFigures& f = shown->figures;
        return std::vector<ExtraCounter>{
            {"mqtt_messages_sent", "MQTT messages the broker acknowledged", double(f.sent), true, true},
            {"mqtt_messages_queued", "MQTT messages waiting in the queue", double(f.queued), false, true},
            {"mqtt_messages_dropped", "MQTT messages dropped from a full queue", double(f.dropped),
             true, true}};
    });
}

void LiveState::round_ended(const RoundEnd& end, std::vector<WriteFailure>&) {
    if (upstream_) {
        const UpstreamFigures figures = upstream_();
        std::lock_guard<std::mutex> lock(upstream_shown_->mutex);
        upstream_shown_->figures = figures;
    }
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
    if (end.restored_at)
        for (const SignalCall& call : end.signal_calls)
            if (call.state) on_[call.key] = Alarm{call.key, call.id, call.text, now, end.facts.round};
    for (const AlarmChange& change : end.alarm_changes) {
        if (change.begins) {
            on_[change.key] = Alarm{change.key, change.id, change.text, now, end.facts.round};
            continue;
        }
        auto it = on_.find(change.key);
        Alarm ended = it != on_.end() ? it->second : Alarm{change.key, change.id, change.text};
        if (it != on_.end()) on_.erase(it);
        ended.ended_ms = now;
        ended.ended_round = end.facts.round;
        ended_.push_front(std::move(ended));
    }
    if (record != nullptr && (!trend_started_ || ++records_since_kept_ >= trend_step_)) {
        trend_values(reinterpret_cast<const unsigned char*>(record->image.data()), sample_);
        trend_.add(at, sample_.data());
        trend_started_ = true;
        records_since_kept_ = 0;
    }
    prune(now);

    auto next = std::make_shared<Snapshot>();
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
    if (losses_) next->losses = losses_();
    for (const auto& entry : on_) next->on.push_back(entry.second);
    next->ended.assign(ended_.begin(), ended_.end());
    std::shared_ptr<const Snapshot> previous = std::move(next);
    {
        const std::lock_guard<std::mutex> lock(published_mutex_);
        published_.swap(previous);
    }
    previous.reset();  // a reader may still hold it; if not, freed here, outside the lock
    std::function<void()> notify;
    {
        const std::lock_guard<std::mutex> lock(hooks_mutex_);
        notify = notify_;
    }
    if (notify) notify();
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
    notify_ = std::move(notify);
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
    view["round"] = s.last_round;
    view["completed"] = s.last_completed;
    view["failure"] = s.last_failure;
    view["at_ms"] = Json::Int64(s.last_at_ms);
    add_freshness(view, s, freshness(s));

    Json::Value& link = view["link"] = link_json(s.rounds, s.failed_rounds, s.link);
    link["last_round_ms"] = std::round(s.last_took_ms * 10.0) / 10.0;
    link["clients"] = Json::UInt64(clients_.load());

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
    const auto s = snapshot();
    if (s->image.empty()) return std::nullopt;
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
        if (it == all.end() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) continue;
        chosen.push_back(name);
        indices.push_back(static_cast<std::size_t>(it - all.begin()));
    }
    const TrendWindow::Points points = trend_.points(indices);
    Json::Value trend(Json::objectValue);
    Json::Value& t = trend["t"] = Json::Value(Json::arrayValue);
    for (const int64_t at : points.at_ms) t.append(static_cast<double>(at) / 1000.0);
    const auto series = [&](const char* key, const std::vector<std::vector<float>>& values) {
        Json::Value& out = trend[key] = Json::Value(Json::objectValue);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            Json::Value& one = out[chosen[k]] = Json::Value(Json::arrayValue);
            for (const float v : values[k]) one.append(number(v));
        }
    };
    series("series", points.mean);
    if (points.buckets > 0) {
        series("min", points.least);
        series("max", points.most);
    }
    return tool::to_exact_json_line(trend);
}

void MetricFamilies::add(const std::string& name, const std::string& help, bool counter,
                         std::string line) {
    const auto found = index_.find(name);
    std::size_t at = 0;
    if (found == index_.end()) {
        at = families_.size();
        index_.emplace(name, at);
        families_.push_back(Family{name, help, counter, {}});
    } else {
        at = found->second;
    }
    families_[at].samples += line;
    families_[at].samples += "\n";
}

std::string MetricFamilies::text() const {
    std::string out;
    for (const Family& f : families_) {
        family(out, f.name, f.help, f.counter);
        out += f.samples;
    }
    return out;
}

std::string LiveState::metrics_text() const {
    MetricFamilies families;
    add_metrics(families);
    add_site_metrics(families);
    add_clients_metric(families, clients_.load());
    return families.text();
}

void LiveState::add_clients_metric(MetricFamilies& out, std::size_t clients) {
    out.add("vova_live_clients", "Live pages following the updates.", false,
            "vova_live_clients " + metric_value(static_cast<double>(clients)));
}

void LiveState::add_site_metrics(MetricFamilies& out) const {
    const auto metric = [&out](const std::string& name, const std::string& help, bool counter,
                               double value) {
        const std::string full = "vova_" + name + (counter ? "_total" : "");
        out.add(full, help, counter, full + " " + metric_value(value));
    };
    for (const ExtraCounter& counter : extra_counters())
        if (counter.site_wide) metric(counter.name, counter.label, counter.counter, counter.value);
}

std::string LiveState::cabinet() const { return snapshot()->cabinet; }

void LiveState::add_metrics(MetricFamilies& out) const {
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    const std::vector<ExtraCounter> extras = extra_counters();
    const std::string cabinet = "cabinet=\"" + label_value(s.cabinet) + "\"";
    // One family of one sample, labelled with the cabinet.
    const auto metric = [&out, &cabinet](const std::string& name, const std::string& help,
                                         bool counter, const std::string& value) {
        const std::string full = "vova_" + name + (counter ? "_total" : "");
        out.add(full, help, counter, full + "{" + cabinet + "} " + value);
    };
    const auto number = [](double value) { return metric_value(value); };
    const Freshness fresh = freshness(s);
    metric("cabinet_up",
           "1 while the cabinet's last round published a record that is still fresh; 0 before "
           "the first, after a failed round, or with none for three intervals (at least 10 s): "
           "its readings are then left out.",
           false, fresh.up ? "1" : "0");
    metric("rounds", "Polling rounds that published a record.", true,
           number(static_cast<double>(s.rounds)));
    metric("failed_rounds", "Polling rounds abandoned without a record.", true,
           number(static_cast<double>(s.failed_rounds)));
    metric("reads", "Modbus reads asked for.", true, number(static_cast<double>(s.link.reads)));
    metric("failed_reads", "Modbus reads that failed after every retry.", true,
           number(static_cast<double>(s.link.failed_reads)));
    metric("retries", "Repeated Modbus read attempts.", true,
           number(static_cast<double>(s.link.retries)));
    metric("reconnects", "Modbus links opened again after a loss.", true,
           number(static_cast<double>(s.link.reconnects)));
    metric("last_round", "The number of the last round (0: a stored record restored).", false,
           number(static_cast<double>(s.last_round)));
    metric("last_round_seconds", "How long the last round took.", false,
           number(s.last_took_ms / 1000.0));
    metric("last_round_timestamp_seconds", "When the last round ended (Unix time).", false,
           seconds_of_ms(s.last_at_ms));
    for (const ExtraCounter& counter : extras)
        if (!counter.site_wide) metric(counter.name, counter.label, counter.counter, number(counter.value));
    const WriteFailures& writes = s.losses.writes;
    for (const auto& [output, count] :
         {std::pair<const char*, uint64_t>{"records", writes.records}, {"history", writes.history},
          {"alarm_log", writes.alarm_log}, {"output", writes.output},
          {"mqtt", s.losses.mqtt_dropped}})
        out.add("vova_failed_writes_total",
                "Writes an output could not make: record files, history rows, alarm log rounds, "
                "standard output, MQTT messages lost.",
                true,
                "vova_failed_writes_total{" + cabinet + ",output=\"" + output + "\"} " +
                    number(static_cast<double>(count)));
    if (s.image.empty()) return;
    metric("record_timestamp_seconds",
           "When the newest record came from the cabinet (Unix time), also while it is down.",
           false, seconds_of_ms(s.record_at_ms));
    // What the record says, only while it is fresh: a down cabinet's
    // series end, as a target's do when Prometheus cannot scrape it.
    if (!fresh.up) return;

    const auto* image = reinterpret_cast<const unsigned char*>(s.image.data());
    metric("alarms_active", "Alarm signals on, as the newest record has them.", false,
           number(static_cast<double>(s.on.size())));
    for (const ReadingFamily& f : kReadingFamilies) {
        for (std::size_t r = 0; r < kReadingCount; ++r) {
            const Reading& reading = kReadings[r];
            if (std::strcmp(reading.unit, f.unit) != 0) continue;
            out.add(f.name, f.help, false,
                    std::string(f.name) + "{" + cabinet + ",reading=\"" + reading.key + "\"} " +
                        reading_value(float_at(image, field(reading.field), reading.index), f.scale));
        }
    }
    for (int p = 0; p < kFeedPositions; ++p) {
        char name[8];
        feed_branch_name(p, name);
        const std::string labels = "{" + cabinet + ",position=\"" + name + "\"} ";
        const ElementRef current = feed_current(p);
        out.add("vova_feed_current_amperes", "Each feed-out position's current.", false,
                "vova_feed_current_amperes" + labels +
                    reading_value(float_at(image, *current.field, current.index), 1.0));
    }
    for (int p = 0; p < kFeedPositions; ++p) {
        char name[8];
        feed_branch_name(p, name);
        const std::string labels = "{" + cabinet + ",position=\"" + name + "\"} ";
        out.add("vova_feed_switch_open", "Each feed-out position's switch: 1 open, 0 closed.", false,
                "vova_feed_switch_open" + labels +
                    (feed_flag(image, FeedFlag::kSwitchOpen, p) ? "1" : "0"));
    }
}

Json::Value LiveState::summary(Json::Value& alarms) const {
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    Json::Value card(Json::objectValue);
    card["name"] = s.cabinet;
    card["round"] = s.last_round;
    card["completed"] = s.last_completed;
    card["failure"] = s.last_failure;
    card["at_ms"] = Json::Int64(s.last_at_ms);
    add_freshness(card, s, freshness(s));
    card["has_record"] = !s.image.empty();
    card["units_not_answering"] = 0;
    if (!s.image.empty()) {
        const auto* image = reinterpret_cast<const unsigned char*>(s.image.data());
        card["record_round"] = s.record_round;
        card["record_at_ms"] = Json::Int64(s.record_at_ms);
        card["record_time"] = time_stamp_text(image + find_field("time_stamp")->offset);
        const unsigned word = word_at(image, field("output_comm_fail_status"), 0);
        int units = 0;
        for (int unit = 1; unit <= kFeedUnits; ++unit) units += (word >> unit & 1) != 0;
        card["units_not_answering"] = units;
    }
    card["alarms_active"] = Json::UInt64(s.on.size());
    card["link"] = link_json(s.rounds, s.failed_rounds, s.link);
    card["writes_failed"] = Json::UInt64(s.losses.writes.total() + s.losses.mqtt_dropped);
    for (const Alarm& a : s.on) {
        Json::Value alarm = alarm_json(a.key, a.id, a.text, a.since_ms, a.since_round);
        alarm["cabinet"] = s.cabinet;
        alarms.append(alarm);
    }
    return card;
}

}  // namespace vh
