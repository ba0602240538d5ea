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

#include "output_lock.h"

namespace vh {

class AlarmLog {
public:
    // Throws tool::InputError when the file cannot be opened or is in use.
    explicit AlarmLog(const std::string& path);

    void write(int round, unsigned short ordinal, const std::string& key, const std::string& id,
               const std::string& text, bool state);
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
