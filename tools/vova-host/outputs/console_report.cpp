/*
 * Turns each ended round, and the final statistics, into lines for people or into one JSON object
 * per line. round_ended drives the rest: it keeps the cabinet's name in cabinet_, passes the
 * records, the failure and the alarm changes to the methods below, then flushes and looks at the
 * stream's state. Those methods take the name from cabinet_, so it must be set before they run.
 * statistics stands apart from rounds and uses the name in its own argument.
 */
#include "outputs/console_report.h"

#include <cstdio>
#include <ostream>

#include <json/value.h>

#include "json_file.h"
#include "record/record_json.h"
#include "record/record_layout.h"
#include "round/alarm_json.h"

namespace vh {

namespace {

std::string milliseconds(RoundTimes::Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", d.count());
    return text;
}

// Adding 0.5 before the cast cuts off the fraction rounds to the nearest tenth: 12.36 gives 123.6,
// then 124.1, 124 and 12.4. This holds for durations of zero or more; a negative one would be
// rounded wrongly, as the cast goes toward zero.
double rounded_ms(RoundTimes::Duration d) {
    return static_cast<double>(static_cast<long long>(d.count() * 10.0 + 0.5)) / 10.0;
}

}  // namespace

void ConsoleReport::note(const std::string& text) {
    if (!quiet_) error(text);
}

// In JSON mode free text must stay out of out_, or a program reading one object per line would
// meet a line it cannot parse.
void ConsoleReport::error(const std::string& text) {
    (format_ == Format::kJson ? notes_ : out_) << text << std::endl;
}

void ConsoleReport::problem(const std::string& text) { notes_ << text << std::endl; }

// A stream that has failed stays failed until its state is cleared, which nothing here does, so
// one lost write keeps this false.
bool ConsoleReport::output_good() const { return static_cast<bool>(out_); }

void ConsoleReport::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    // Set anew each round, to empty for an unnamed cabinet, so that a name from the round before
    // cannot stick to this one's lines.
    cabinet_ = end.cabinet->named ? end.cabinet->name : std::string();
    if (end.completed) {
        for (const Publication& publication : end.publications) {
            if (end.restored_at)
                restored(end.facts, publication, *end.restored_at);
            else
                published(end.facts, publication);
        }
    } else if (!end.failure_ends_run) {
        // A failure that ends the run gets no line here. The alarm changes below are shown for a
        // failed round too.
        round_failed(end.facts.round, end.failure);
    }
    for (const AlarmChange& change : end.alarm_changes) alarm_changed(end.facts.round, change);
    // Lines ending in '\n' may still sit in the stream's buffer, and a write error may show only
    // when they leave it: flushed first, the check below sees this round's failure.
    flush();
    // The stream stays failed, so without the flag every later round would hand back the same
    // failure again.
    if (!output_good() && !output_failure_told_) {
        output_failure_told_ = true;
        failures.push_back({&kWrites, "cannot write standard output"});
    }
}

void ConsoleReport::restored(const RoundFacts& facts, const Publication& publication,
                             const std::string& saved_at) {
    // record_to_json is given a pointer and no length, so an image of another size must not reach
    // it; the JSON line then goes without "record".
    const bool whole = publication.image.size() == kRecordSize;
    if (format_ == Format::kJson) {
        Json::Value line(Json::objectValue);
        if (!cabinet_.empty()) line["cabinet"] = cabinet_;
        line["round"] = facts.round;
        line["restored"]["saved_at"] = saved_at;
        line["data_id"] = publication.data_id;
        if (whole)
            line["record"] =
                record_to_json(reinterpret_cast<const unsigned char*>(publication.image.data()));
        out_ << tool::to_json_line(line) << '\n';
        return;
    }
    out_ << cabinet_prefix() << "round " << facts.round << ": restored the record stored at " << saved_at
         << " (data id " << publication.data_id << ", " << publication.image.size()
         << " bytes); " << facts.signals << " alarm signals, " << facts.active_alarms
         << " active\n";
}

void ConsoleReport::published(const RoundFacts& facts, const Publication& publication) {
    if (quiet_) return;
    // Guards both readings of the image below: as JSON fields, and for the time stamp at its fixed
    // offset. An image of another size is told by its byte count alone.
    const bool whole = publication.image.size() == kRecordSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(publication.image.data());
    if (format_ == Format::kJson) {
        Json::Value line(Json::objectValue);
        if (!cabinet_.empty()) line["cabinet"] = cabinet_;
        line["round"] = facts.round;
        line["data_id"] = publication.data_id;
        if (whole)
            line["record"] = record_to_json(bytes);
        else
            line["bytes"] = static_cast<Json::UInt64>(publication.image.size());
        out_ << tool::to_json_line(line) << '\n';
        return;
    }
    out_ << cabinet_prefix() << "round " << facts.round << ": published data id " << publication.data_id << ", "
         << publication.image.size() << " bytes";
    if (whole) {
        const RecordField* stamp = find_field("time_stamp");
        char stamped[kTimeStampRoom];
        put_time_stamp(bytes + stamp->offset, stamped);
        out_ << ", stamped " << stamped;
    }
    out_ << "; " << facts.reads << " reads in " << milliseconds(facts.took);
    out_ << "; " << facts.signals << " alarm signals, " << facts.active_alarms << " active\n";
}

// Both text labels are padded to 16 characters, so the keys of beginning and ending alarms line
// up.
void ConsoleReport::alarm_changed(int round, const AlarmChange& change) {
    if (quiet_) return;
    if (format_ == Format::kJson) {
        out_ << tool::to_json_line(alarm_change_json(change, round, AlarmFields{cabinet_, false}))
             << '\n';
        return;
    }
    // A site's cabinet names its alarm lines too: they are told among the
    // other cabinets' lines.
    out_ << cabinet_prefix() << (change.begins ? "  alarm begins: " : "  alarm ends:   ")
         << change.key << ' ' << change.id << ' ' << change.text << '\n';
}

// Does not look at quiet_: a failed round is shown either way. The JSON line waits for the flush
// in round_ended, while the text line flushes itself.
void ConsoleReport::round_failed(int round, const std::string& why) {
    if (format_ == Format::kJson) {
        Json::Value line(Json::objectValue);
        if (!cabinet_.empty()) line["cabinet"] = cabinet_;
        line["round"] = round;
        line["failed"] = why;
        out_ << tool::to_json_line(line) << '\n';
        return;
    }
    notes_ << cabinet_prefix() << "round " << round << " failed: " << why << std::endl;
}

// run.times must be set, as it is dereferenced unchecked although it defaults to null;
// run.upstream may be null.
void ConsoleReport::statistics(const RunStatistics& run) {
    const LinkCounters& counters = run.link;
    const RoundTimes& times = *run.times;
    const WriteTally& writes = run.writes;
    const UpstreamFigures* upstream = run.upstream;
    if (format_ == Format::kJson) {
        Json::Value stats(Json::objectValue);
        stats["rounds"] = static_cast<Json::UInt64>(times.count());
        stats["rounds_failed"] = static_cast<Json::UInt64>(run.rounds_failed);
        stats["reads"] = static_cast<Json::UInt64>(counters.reads);
        stats["failed_reads"] = static_cast<Json::UInt64>(counters.failed_reads);
        stats["retries"] = static_cast<Json::UInt64>(counters.retries);
        stats["reconnects"] = static_cast<Json::UInt64>(counters.reconnects);
        Json::Value failed(Json::objectValue);
        for (const WriteTally::Count& c : writes.counts())
            failed[c.kind->name] = static_cast<Json::UInt64>(c.failed);
        stats["writes_failed"] = failed;
        stats["round_ms_median"] = rounded_ms(times.median());
        stats["round_ms_max"] = rounded_ms(times.longest());
        // Upstream figures win over mqtt_dropped when both are given. The latter is tested for
        // presence, not value, so a count of 0 is still written.
        if (upstream != nullptr) {
            Json::Value mqtt(Json::objectValue);
            mqtt["sent"] = static_cast<Json::UInt64>(upstream->sent);
            mqtt["queued"] = static_cast<Json::UInt64>(upstream->queued);
            mqtt["dropped"] = static_cast<Json::UInt64>(upstream->dropped);
            // Written only when true: without it, "dropped" is the full count. The text form says
            // "at least" instead.
            if (upstream->dropped_uncounted) mqtt["dropped_uncounted"] = true;
            stats["mqtt"] = mqtt;
        } else if (run.mqtt_dropped) {
            stats["mqtt"]["dropped"] = static_cast<Json::UInt64>(*run.mqtt_dropped);
        }
        Json::Value line(Json::objectValue);
        // The name goes inside the statistics object, whereas a round's line has it at the top
        // level.
        if (!run.cabinet.empty()) stats["cabinet"] = run.cabinet;
        line["statistics"] = stats;
        out_ << tool::to_json_line(line) << std::endl;
        return;
    }
    out_ << (run.cabinet.empty() ? "statistics: " : "statistics of " + run.cabinet + ": ")
         << times.count() << " rounds completed, " << run.rounds_failed
         << " failed, " << counters.reads << " reads, " << counters.failed_reads
         << " failed reads, " << counters.retries << " retries, " << counters.reconnects
         << " reconnects, " << writes.total() << " writes failed";
    if (writes.total() > 0) {
        // The first kind is preceded by the opening bracket and later ones by a comma, giving the
        // form " (2 x, 1 y)".
        const char* between = " (";
        for (const WriteTally::Count& c : writes.counts()) {
            out_ << between << c.failed << ' ' << c.kind->counted;
            between = ", ";
        }
        out_ << ")";
    }
    out_ << "; round time median " << milliseconds(times.median()) << ", max "
         << milliseconds(times.longest());
    if (upstream != nullptr)
        out_ << "; MQTT " << upstream->sent << " messages sent, " << upstream->queued << " queued, "
             << (upstream->dropped_uncounted ? "at least " : "") << upstream->dropped << " dropped";
    else if (run.mqtt_dropped)
        out_ << "; MQTT " << *run.mqtt_dropped << " messages dropped";
    // Flushes by itself, since no round_ended need follow to do it.
    out_ << std::endl;
}

void ConsoleReport::flush() { out_.flush(); }

}  // namespace vh
