#pragma once
// What the user sees of a run, as text for people or as JSON, one object
// per line, for programs:
//   {"round":N,"data_id":5080,"record":{every field by name}}
//   {"round":N,"alarm":"begins"|"ends","key":...,"id":...,"text":...}
//   {"round":N,"failed":"why"}
//   {"round":0,"restored":{"saved_at":...},"data_id":5080,"record":{...}}
//   {"statistics":{...}}  (with "mqtt":{"sent","queued","dropped"} when upstream,
//                          "dropped_uncounted":true when some loss could not be
//                          counted; a site's cabinet's own: "mqtt":{"dropped"})
// Notes about the run go to standard error in JSON mode; failures always
// do, a failed round in text mode as "round N failed: why".

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "line/link_settings.h"
#include "outputs/round_times.h"
#include "round/round_output.h"
#include "round/upstream_figures.h"

namespace vh {

enum class Format { kText, kJson };

struct RunStatistics {
    LinkCounters link;
    const RoundTimes* times = nullptr;
    unsigned long rounds_failed = 0;
    WriteTally writes;
    const UpstreamFigures* upstream = nullptr;  // when records went to an MQTT broker
    // In a site with an MQTT broker: the cabinet's own messages lost.
    std::optional<uint64_t> mqtt_dropped;
    std::string cabinet;  // in a site: the cabinet's, or "all cabinets" for the total
};

// The console is one of the round's outputs: each round's records, its
// failure and its alarm changes are shown as the round ends.
class ConsoleReport : public RoundOutput {
public:
    ConsoleReport(std::ostream& out, std::ostream& notes, Format format)
        : out_(out), notes_(notes), format_(format) {}

    // Quiet: only failures, errors and the statistics are shown.
    void set_quiet(bool quiet) { quiet_ = quiet; }

    // Shows the round; a failure to write standard output is handed back
    // once in the run.
    static constexpr WriteKind kWrites{"output", "output", true};
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    void note(const std::string& text);
    void error(const std::string& text);  // shown even when quiet
    // A failure of the host's own (storage, the line): always standard error.
    void problem(const std::string& text);
    void published(const RoundFacts& facts, const Publication& publication);
    // A record restored from history at start-up: not a new reading.
    void restored(const RoundFacts& facts, const Publication& publication,
                  const std::string& saved_at);
    void alarm_changed(int round, const AlarmChange& change);
    void round_failed(int round, const std::string& why);
    void statistics(const RunStatistics& run);
    void flush();
    // False once standard output could not be written.
    bool output_good() const;

private:
    std::ostream& out_;
    std::ostream& notes_;
    Format format_;
    bool quiet_ = false;
    bool output_failure_told_ = false;
    std::string cabinet_;  // the round's cabinet when named, while its lines are written
    // "NAME: " before a line of a site's cabinet, nothing for the one
    // cabinet; streamed, never built as a string of its own.
    struct CabinetPrefix {
        const std::string& name;
    };
    friend std::ostream& operator<<(std::ostream& out, CabinetPrefix prefix) {
        if (!prefix.name.empty()) out << prefix.name << ": ";
        return out;
    }
    CabinetPrefix cabinet_prefix() const { return CabinetPrefix{cabinet_}; }
};

}  // namespace vh
