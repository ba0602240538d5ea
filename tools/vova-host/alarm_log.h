#pragma once
// The alarm log: every alarm signal call the device makes, one JSON object
// per line, with "round", "ordinal", "key", "id", "text" and "state".
// A new log is started for each run.

#include <fstream>
#include <string>

namespace vh {

class AlarmLog {
public:
    // Throws tool::InputError when the file cannot be opened.
    explicit AlarmLog(const std::string& path);

    void write(int round, unsigned short ordinal, const std::string& key, const std::string& id,
               const std::string& text, bool state);
    // Called at the end of each round; false when the file could not be written.
    bool flush();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::ofstream out_;
};

}  // namespace vh
