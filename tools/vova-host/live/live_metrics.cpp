// The live state as Prometheus text: the families, every cabinet's
// figures and readings under its label, and the run's own figures.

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


// `line` comes without its newline, which is added here; callers that write through samples end
// their lines themselves.
void MetricFamilies::add(const std::string& name, const std::string& help, bool counter,
                         std::string line) {
    std::string& out = samples(name, help, counter);
    out += line;
    out += '\n';
}

// Families keep the order in which they were first asked for, and a repeated name returns the
// existing samples, so several cabinets can add to one family under a single HELP and TYPE. The
// help and type of the first call stand. Callers here finish with the returned reference before
// they ask for another family, so none relies on it surviving a later push_back.
std::string& MetricFamilies::samples(std::string_view name, std::string_view help, bool counter) {
    const auto found = index_.find(name);
    if (found != index_.end()) return families_[found->second].samples;
    // The size before the push is the index the new family is about to get, so this has to come
    // before push_back.
    index_.emplace(std::string(name), families_.size());
    families_.push_back(Family{std::string(name), std::string(help), counter, {}});
    return families_.back().samples;
}

std::string MetricFamilies::text() const {
    std::size_t size = 0;
    // An estimate for the reservation: the name counts twice, for the HELP and TYPE lines, and 32
    // stands for their fixed words. Too low a guess costs a reallocation, not correctness.
    for (const Family& f : families_) size += f.name.size() * 2 + f.help.size() + 32 + f.samples.size();
    std::string out;
    out.reserve(size);
    for (const Family& f : families_) {
        family(out, f.name, f.help, f.counter);
        out += f.samples;
    }
    return out;
}

// The text for a single cabinet: its labelled series first, then the run-wide counters and the
// client count, which carry no cabinet label.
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

// Takes just the site-wide counters; add_metrics skips these and writes the others under the
// cabinet label, so none is reported in both forms.
void LiveState::add_site_metrics(MetricFamilies& out) const {
    std::vector<ExtraCounter> run_wide;
    for (ExtraCounter& counter : extra_counters())
        if (counter.site_wide) run_wide.push_back(std::move(counter));
    add_run_counters(out, run_wide);
}

void LiveState::add_run_counters(MetricFamilies& out, const std::vector<ExtraCounter>& counters) {
    for (const ExtraCounter& counter : counters) {
        // Counters get the "_total" ending that Prometheus expects, gauges keep the bare name. The
        // same full name must head the sample line, or the sample would not belong to its family.
        const std::string full = "vova_" + counter.name + (counter.counter ? "_total" : "");
        out.add(full, counter.label, counter.counter, full + " " + metric_value(counter.value));
    }
}

std::string LiveState::cabinet() const { return snapshot()->cabinet; }

// Writes in stages and stops early: the run's figures come first, the record's time needs a stored
// record, the readings need a fresh one, and the series per position also need `feed_outs`. A
// series that depends on the record therefore belongs below the matching return.
void LiveState::add_metrics(MetricFamilies& out, bool feed_outs) const {
    // Held until the end of the call, because `s` and later `image` point into it. Taking one
    // snapshot also keeps the figures of one answer consistent with each other.
    const auto shared = snapshot();
    const Snapshot& s = *shared;
    const std::vector<ExtraCounter> extras = extra_counters();
    // Escaped once here and reused in each labelled line, so a quote or backslash in the name
    // cannot break the text.
    const std::string cabinet = "cabinet=\"" + label_value(s.cabinet) + "\"";
    // One family of one sample, labelled with the cabinet.
    const auto metric = [&out, &cabinet](const std::string& name, const std::string& help,
                                         bool counter, const std::string& value) {
        const std::string full = "vova_" + name + (counter ? "_total" : "");
        out.add(full, help, counter, full + "{" + cabinet + "} " + value);
    };
    const auto number = [](double value) { return metric_value(value); };
    // Judged once, so that cabinet_up and the decision to leave out the readings below cannot
    // disagree within one answer.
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
    // Site-wide counters are left to add_site_metrics, which writes them without a label.
    for (const ExtraCounter& counter : extras)
        if (!counter.site_wide) metric(counter.name, counter.label, counter.counter, number(counter.value));
    // The tally's kinds and the lost MQTT messages are gathered into one list so that they share a
    // family and differ only in the output label. Outputs with no failures are listed too, at 0.
    std::vector<std::pair<std::string, uint64_t>> failed;
    for (const WriteTally::Count& c : s.losses.writes.counts()) failed.emplace_back(c.kind->name, c.failed);
    failed.emplace_back("mqtt", s.losses.mqtt_dropped);
    for (const auto& [output, count] : failed)
        out.add("vova_failed_writes_total",
                "Writes an output could not make: record files, history rows, alarm log rounds, "
                "standard output, MQTT messages lost.",
                true,
                "vova_failed_writes_total{" + cabinet + ",output=\"" + output + "\"} " +
                    number(static_cast<double>(count)));
    // Before the first record there are no bytes to decode, so everything that reads the image has
    // to stay below this return.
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
    // The readings and the feed-out series are most of a site's text: each
    // line is written straight into its family's samples.
    for (const ReadingFamily& f : kReadingFamilies) {
        // The family is requested only at its first matching reading, so a unit without readings
        // leaves no HELP and TYPE lines behind.
        std::string* lines = nullptr;
        for (std::size_t r = 0; r < kReadingCount; ++r) {
            const Reading& reading = kReadings[r];
            // Units are compared by content, since equal strings in two tables need not share an
            // address. A reading whose unit matches no family is left out of the text.
            if (std::strcmp(reading.unit, f.unit) != 0) continue;
            if (lines == nullptr) lines = &out.samples(f.name, f.help, false);
            *lines += f.name;
            *lines += '{';
            *lines += cabinet;
            *lines += ",reading=\"";
            *lines += reading.key;
            *lines += "\"} ";
            append_reading_value(*lines, float_at(image, field(reading.field), reading.index), f.scale);
            *lines += '\n';
        }
    }
    // With `feed_outs` false the caller still gets the readings, but none of the series that
    // repeat for each position.
    if (!feed_outs) return;
    // One series a feed-out position: "name{cabinet,position} value".
    const auto position_line = [&cabinet](std::string& lines, const char* name, int p) {
        // The buffer is read as a C string, so a position's name and its terminating NUL must fit
        // in these 8 characters.
        char branch[8];
        feed_branch_name(p, branch);
        lines += name;
        lines += '{';
        lines += cabinet;
        lines += ",position=\"";
        lines += branch;
        lines += "\"} ";
    };
    std::string& currents = out.samples("vova_feed_current_amperes", "Each feed-out position's current.", false);
    for (int p = 0; p < kFeedPositions; ++p) {
        position_line(currents, "vova_feed_current_amperes", p);
        const ElementRef current = feed_current(p);
        append_reading_value(currents, float_at(image, *current.field, current.index), 1.0);
        currents += '\n';
    }
    std::string& switches =
        out.samples("vova_feed_switch_open", "Each feed-out position's switch: 1 open, 0 closed.", false);
    // A second pass over the positions, rather than both series in one loop, lets the work on
    // `currents` end before samples is asked for the switch family.
    for (int p = 0; p < kFeedPositions; ++p) {
        position_line(switches, "vova_feed_switch_open", p);
        switches += feed_flag(image, FeedFlag::kSwitchOpen, p) ? "1\n" : "0\n";
    }
}

}  // namespace vh
