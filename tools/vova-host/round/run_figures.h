#pragma once
// What a run counts: the facts of one round, the writes its outputs could
// not make, and what went upstream to an MQTT broker. Shared by the round's
// outputs and the run's statistics.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vh {

struct RoundFacts {
    int round = 0;  // 0: the record restored at start-up (RoundEnd::restored_at)
    unsigned reads = 0;
    std::chrono::duration<double, std::milli> took{0};
    std::size_t active_alarms = 0;
    unsigned signals = 0;
};

// The outputs whose writes can fail, as the statistics count them.
enum class Written { kRecords, kHistory, kAlarmLog, kOutput };

// What did not get written, by output.
struct WriteFailures {
    unsigned long records = 0;    // record files
    unsigned long history = 0;    // history rows
    unsigned long alarm_log = 0;  // rounds of alarm log lines
    unsigned long output = 0;     // standard output
    unsigned long total() const { return records + history + alarm_log + output; }
    void count(Written what) {
        switch (what) {
            case Written::kRecords: ++records; break;
            case Written::kHistory: ++history; break;
            case Written::kAlarmLog: ++alarm_log; break;
            case Written::kOutput: ++output; break;
        }
    }
};

// What went upstream to an MQTT broker in a run.
struct UpstreamFigures {
    uint64_t sent = 0;     // acknowledged by the broker
    uint64_t queued = 0;   // waiting in the queue
    // Lost: the oldest, dropped from a full queue; damaged; in a damaged
    // queue file found at start; not queued for a full disk.
    uint64_t dropped = 0;
    // Some were in a queue file that could not be read: `dropped` is the
    // least that was lost (at least one).
    bool dropped_uncounted = false;
};

// What a cabinet's outputs could not write, for its card and /metrics.
struct OutputLosses {
    WriteFailures writes;
    uint64_t mqtt_dropped = 0;  // its MQTT messages lost (UpstreamFigures::dropped)
};

}  // namespace vh
