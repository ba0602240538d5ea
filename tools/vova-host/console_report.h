#pragma once
// What the user sees of a run, as text for people or as JSON, one object
// per line, for programs:
//   {"round":N,"data_id":5080,"record":{every field by name}}
//   {"round":N,"alarm":"begins"|"ends","key":...,"id":...,"text":...}
//   {"round":N,"failed":"why"}
//   {"round":0,"restored":{"saved_at":...},"data_id":5080,"record":{...}}
//   {"statistics":{...}}
// Notes about the run go to standard error in JSON mode; failures always
// do, a failed round in text mode as "round N failed: why".

#include <iosfwd>
#include <string>

#include "device_calls.h"
#include "modbus_link.h"
#include "round_times.h"

namespace vh {

enum class Format { kText, kJson };

struct RoundFacts {
    int round = 0;  // 0: a cache image restored at start-up
    unsigned reads = 0;
    RoundTimes::Duration took{0};
    std::size_t active_alarms = 0;
    unsigned signals = 0;
};

// What did not get written, by output.
struct WriteFailures {
    unsigned long records = 0;    // record files
    unsigned long history = 0;    // history rows
    unsigned long alarm_log = 0;  // rounds of alarm log lines
    unsigned long output = 0;     // standard output
    unsigned long total() const { return records + history + alarm_log + output; }
};

struct RunStatistics {
    LinkCounters link;
    const RoundTimes* times = nullptr;
    unsigned long rounds_failed = 0;
    WriteFailures writes;
};

class ConsoleReport {
public:
    ConsoleReport(std::ostream& out, std::ostream& notes, Format format)
        : out_(out), notes_(notes), format_(format) {}

    void note(const std::string& text);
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
};

}  // namespace vh
