#pragma once
// What the live state's parts share: the snapshot a round publishes and the
// helpers that turn a record into what the page and /metrics show. The
// state (live_state.cpp), its JSON views (live_views.cpp) and its
// Prometheus text (live_metrics.cpp) include it; nothing else does.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "live/live_state.h"
#include "record/record_layout.h"

namespace vh {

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
    KeptList<Alarm> on;     // by key
    KeptList<Alarm> ended;  // newest first
};

namespace live_parts {

using Ms = std::chrono::milliseconds;

// A float as the page gets it: the exact single-precision value, or null
// when it is not a number.
Json::Value number(float value);
const RecordField& field(const char* name);
// The readings that a trend can show: currents.
const std::vector<const Reading*>& current_readings();
// The trend's values of a record, into `values` (its room kept).
void trend_values(const unsigned char* image, std::vector<float>& values);
// The level of a position's current, from its four limit bits.
const char* current_level(const unsigned char* image, int position);
bool valid_metric_name(const std::string& name);
// A number in Prometheus text, the shortest that reads back as the same double.
std::string metric_value(double value);
void append_metric_value(std::string& out, double value);
// A reading as the record holds it, scaled to the base unit by `scale`.
void append_reading_value(std::string& out, float value, double scale);
// Milliseconds since the epoch as exact seconds: "1797353080.123".
std::string seconds_of_ms(int64_t ms);
// HELP text and label values escaped as Prometheus text wants them.
std::string help_text(const std::string& text);
std::string label_value(const std::string& text);
// A family's HELP and TYPE lines.
void family(std::string& out, const std::string& full, const std::string& help, bool counter);
// The readings' families, by the unit the record gives them in.
struct ReadingFamily {
    const char* unit;  // as in kReadings
    const char* name;
    const char* help;
    double scale;
};
extern const ReadingFamily kReadingFamilies[6];
// A history row's time ("2026-12-18T01:02:03Z", UTC) in milliseconds since
// the epoch; none when it is not that.
std::optional<int64_t> utc_ms(const std::string& text);

}  // namespace live_parts

}  // namespace vh
