/*
 * Collects alarm calls as JSON lines in memory and appends them to a file in one go. write()
 * stamps each line with the time of the call and touches no file; flush() then writes what has
 * gathered and, on failure, cuts a regular file back to its earlier size. The caller is expected
 * to flush once per round.
 */
#include "alarm_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <json/value.h>

#include "json_file.h"

namespace vh {

namespace {

// Now as "2026-12-15T08:55:25.123Z".
std::string utc_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000L));
    return text;
}

}  // namespace

AlarmLog::AlarmLog(const std::string& path) : path_(path) {
    file_.emplace(path, "--alarm-log " + path, false);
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
    line["time"] = utc_now();
    pending_ += tool::to_json_line(line);
    pending_ += '\n';
}

bool AlarmLog::flush() {
    if (pending_.empty()) return true;
    const int fd = file_->fd();
    struct stat before {};
    // The size is taken before the first write, since it is the point a failed flush cuts back to.
    const bool sized = fstat(fd, &before) == 0;
    std::size_t done = 0;
    int error = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in to give the message a reason.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Emptied on failure too: a failed round's lines are dropped, not tried again with the next
    // round.
    pending_.clear();
    if (error == 0) return true;
    // Whatever part of the round went in is taken out again.
    if (done > 0 && sized && S_ISREG(before.st_mode) && ftruncate(fd, before.st_size) != 0)
        error = errno;
    last_error_ = "cannot write " + path_ + ": " + std::strerror(error);
    return false;
}

}  // namespace vh
