#pragma once
// What the user sees of a run, as text for people or as JSON, one object
// per line, for programs:
//   {"round":N,"data_id":5080,"record":{every field by name}}
//   {"round":N,"alarm":"begins"|"ends","key":...,"id":...,"text":...}
//   {"round":N,"failed":"why"}
//   {"statistics":{...}}  (with "mqtt":{"sent","queued","dropped"} when upstream)
// Notes about the run go to standard error in JSON mode.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "device_calls.h"
#include "modbus_link.h"
#include "round_times.h"

namespace vh {

enum class Format { kText, kJson };

// What went upstream to an MQTT broker in a run.
struct UpstreamFigures {
    uint64_t sent = 0;     // acknowledged by the broker
    uint64_t queued = 0;   // waiting in the queue
    uint64_t dropped = 0;  // the oldest, dropped from a full queue
};

struct RoundFacts {
    int round = 0;  // 0: a cache image restored at start-up
    unsigned reads = 0;
    RoundTimes::Duration took{0};
    std::size_t active_alarms = 0;
    unsigned signals = 0;
};

class ConsoleReport {
public:
    ConsoleReport(std::ostream& out, std::ostream& notes, Format format)
        : out_(out), notes_(notes), format_(format) {}

    void note(const std::string& text);
    void published(const RoundFacts& facts, const Publication& publication);
    void alarm_changed(int round, const AlarmChange& change);
    void round_failed(int round, const std::string& why);
    // With `upstream` when records went to an MQTT broker.
    void statistics(const LinkCounters& counters, const RoundTimes& times,
                    const UpstreamFigures* upstream = nullptr);
    void flush();

private:
    std::ostream& out_;
    std::ostream& notes_;
    Format format_;
};

}  // namespace vh
