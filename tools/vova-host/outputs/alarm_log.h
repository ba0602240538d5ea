#pragma once
// The alarm log: every alarm signal call the device makes, one JSON object
// per line, with "round", "ordinal", "key", "id", "text", "state" and
// "time" (the wall-clock time of the call, UTC, ISO 8601 with
// milliseconds).
//
// The log is appended to, never truncated, and locked for the run
// (output_lock.h). A round's lines are written together when the round
// ends; when they cannot all be written, the log is cut back to where it
// was, so that it never ends in a partial line.

#include <optional>
#include <string>
#include <vector>

#include "outputs/output_lock.h"
#include "round/round_output.h"

namespace vh {

// One of the round's outputs: every signal call of a round, also of the
// record restored at start-up (round 0).
class AlarmLog : public RoundOutput {
public:
    // Throws tool::InputError when the file cannot be opened or is in use.
    explicit AlarmLog(const std::string& path);

    // Writes the round's signal calls; a round whose lines could not be
    // written is handed back in `failures`.
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    void write(const std::string& cabinet, int round, const SignalCall& call);
    // Writes the round's lines; false when they could not be written (the
    // reason in last_error()).
    bool flush();

    const std::string& path() const { return path_; }
    const std::string& last_error() const { return last_error_; }

private:
    std::string path_;
    std::optional<OutputLock> file_;
    std::string pending_;
    std::string last_error_;
};

}  // namespace vh
