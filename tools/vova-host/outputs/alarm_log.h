#pragma once
// The alarm log: the device's alarm signal calls as JSON lines, in one of
// two modes.
//
//   calls    every call, whether or not it changed anything (812 lines a
//            round): "round", "ordinal", "key", "id", "text", "state" and
//            "time" (the wall-clock time of the call, UTC, ISO 8601 with
//            milliseconds). The integrator's log, to check each call.
//   changes  only the calls that begin or end an alarm: the same fields and
//            "alarm": "begins" or "ends". A run starts with every alarm off,
//            so its first round writes each active alarm as beginning,
//            unless a record was restored at start-up: its alarms are where
//            the run goes on from, and its round writes no change.
//
// A site's cabinets' lines also carry "cabinet" (CabinetId::named).
//
// The log is appended to, never truncated, and locked for the run
// (output_lock.h). A round's lines are written together when the round
// ends; when they cannot all be written, the file is cut back to where it
// was before them, so that it never ends in a partial line. A partial line
// a killed run left at the end is cut at opening.
//
// With a largest size, the log is rotated before a line that would take it
// past that size, as logrotate does: FILE.N-1 becomes FILE.N (the oldest,
// FILE.N, is dropped), ..., FILE.1 becomes FILE.2, FILE becomes FILE.1, and
// a new FILE is started. Lines are never split across files; a line larger
// than the size alone makes a file by itself. reopen() follows a rotation
// made from outside (the file renamed, a new one to be created).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_lock.h"
#include "round/round_output.h"

namespace vh {

enum class AlarmLogMode { kCalls, kChanges };

// --alarm-log and its options, or a site file's alarm-log keys.
struct AlarmLogSettings {
    std::string path;  // empty: no alarm log
    AlarmLogMode mode = AlarmLogMode::kCalls;
    std::uint64_t max_size = 0;  // bytes a file may hold; 0: no rotation
    unsigned keep = 5;           // rotated files kept, FILE.1 (the newest) to FILE.keep
};

// "calls" or "changes"; nothing for any other word.
std::optional<AlarmLogMode> alarm_log_mode(const std::string& word);
const char* alarm_log_mode_name(AlarmLogMode mode);

// One of the round's outputs: every signal call (or every change) of a
// round, also of the record restored at start-up (round 0).
class AlarmLog : public RoundOutput {
public:
    // Throws tool::InputError when the file cannot be opened or is in use.
    explicit AlarmLog(const AlarmLogSettings& settings);

    // Writes the round's lines; a round whose lines could not be written is
    // handed back in `failures`.
    static constexpr WriteKind kWrites{"alarm_log", "alarm log rounds"};
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    void write(const std::string& cabinet, int round, const SignalCall& call);
    void write(const std::string& cabinet, int round, const AlarmChange& change);
    // Writes the lines given since the last flush; false when they could
    // not all be written or the log could not be rotated (the reason in
    // last_error()).
    bool flush();

    // Opens the file again by its name, after it was renamed from outside;
    // false (the reason in last_error()) when it cannot be: the log goes on
    // in the file it had.
    bool reopen();

    const std::string& path() const { return settings_.path; }
    // The bytes of a partial last line (a killed run's) cut at opening.
    std::uint64_t cut_at_opening() const { return cut_bytes_; }
    const std::string& last_error() const { return last_error_; }

private:
    // The line begun in pending_ ended, and counted.
    void end_line();
    // Writes pending_[begin, end) whole, or cuts the file back to `size`.
    bool write_chunk(std::size_t begin, std::size_t end, std::uint64_t size);
    bool rotate();
    void cut_partial_line();

    AlarmLogSettings settings_;
    std::optional<OutputLock> file_;
    std::string pending_;
    std::vector<std::size_t> line_ends_;  // in pending_, one past each line's newline
    std::string last_error_;
    std::uint64_t cut_bytes_ = 0;
};

}  // namespace vh
