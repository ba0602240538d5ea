#include "alarm_log.h"

#include <cerrno>
#include <cstring>

#include <json/value.h>

#include "json_file.h"

namespace vh {

AlarmLog::AlarmLog(const std::string& path) : path_(path), out_(path, std::ios::trunc) {
    if (!out_) throw tool::InputError("--alarm-log " + path + ": " + std::strerror(errno));
}

void AlarmLog::write(int round, unsigned short ordinal, const std::string& key,
                     const std::string& id, const std::string& text, bool state) {
    Json::Value line(Json::objectValue);
    line["round"] = round;
    line["ordinal"] = ordinal;
    line["key"] = key;
    line["id"] = id;
    line["text"] = text;
    line["state"] = state;
    out_ << tool::to_json_line(line) << '\n';
}

bool AlarmLog::flush() {
    out_.flush();
    return static_cast<bool>(out_);
}

}  // namespace vh
