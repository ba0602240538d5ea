#include "outputs/alarm_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <json/value.h>

#include "json_file.h"
#include "round/utc_text.h"

namespace vh {

AlarmLog::AlarmLog(const std::string& path) : path_(path) {
    file_.emplace(path, "--alarm-log " + path, false);
}

void AlarmLog::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    for (const SignalCall& call : end.signal_calls)
        write(end.cabinet != nullptr ? end.cabinet->name : std::string(), end.facts.round, call);
    if (!flush()) failures.push_back({Written::kAlarmLog, last_error_});
}

void AlarmLog::write(const std::string& cabinet, int round, const SignalCall& call) {
    Json::Value line(Json::objectValue);
    if (!cabinet.empty()) line["cabinet"] = cabinet;
    line["round"] = round;
    line["ordinal"] = call.ordinal;
    line["key"] = call.key;
    line["id"] = call.id;
    line["text"] = call.text;
    line["state"] = call.state;
    line["time"] = utc_text(call.at);
    pending_ += tool::to_json_line(line);
    pending_ += '\n';
}

bool AlarmLog::flush() {
    if (pending_.empty()) return true;
    const int fd = file_->fd();
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    std::size_t done = 0;
    int error = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.clear();
    if (error == 0) return true;
    // Whatever part of the round went in is taken out again.
    if (done > 0 && sized && S_ISREG(before.st_mode) && ftruncate(fd, before.st_size) != 0)
        error = errno;
    last_error_ = "cannot write " + path_ + ": " + std::strerror(error);
    return false;
}

}  // namespace vh
