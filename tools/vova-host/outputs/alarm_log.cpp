#include "outputs/alarm_log.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "round/alarm_line.h"
#include "round/utc_text.h"

namespace vh {

std::optional<AlarmLogMode> alarm_log_mode(const std::string& word) {
    if (word == "calls") return AlarmLogMode::kCalls;
    if (word == "changes") return AlarmLogMode::kChanges;
    return std::nullopt;
}

const char* alarm_log_mode_name(AlarmLogMode mode) {
    return mode == AlarmLogMode::kChanges ? "changes" : "calls";
}

AlarmLog::AlarmLog(const AlarmLogSettings& settings) : settings_(settings) {
    file_.emplace(settings_.path, "--alarm-log " + settings_.path, false);
    cut_partial_line();
}

// A run killed in the middle of a write (SIGKILL cuts a large write short
// between pages) leaves part of a line at the end, which no write of its
// own could take out: it goes before anything is appended after it.
void AlarmLog::cut_partial_line() {
    const int fd = file_->fd();
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return;
    char last = 0;
    if (pread(fd, &last, 1, status.st_size - 1) != 1 || last == '\n') return;
    char buffer[4096];
    off_t cut = 0;  // just after the last newline; 0 when there is none
    for (off_t end = status.st_size; end > 0 && cut == 0;) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
        const ssize_t n = pread(fd, buffer, static_cast<std::size_t>(end - from), from);
        if (n != end - from) return;  // unreadable: left as it is
        for (ssize_t i = n; i > 0 && cut == 0; --i)
            if (buffer[i - 1] == '\n') cut = from + i;
        end = from;
    }
    if (ftruncate(fd, cut) == 0) cut_bytes_ = static_cast<std::uint64_t>(status.st_size - cut);
}

void AlarmLog::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    static const std::string kUnnamed;
    const std::string& cabinet = end.cabinet->named ? end.cabinet->name : kUnnamed;
    if (settings_.mode == AlarmLogMode::kChanges) {
        for (const AlarmChange& change : end.alarm_changes) write(cabinet, end.facts.round, change);
    } else {
        for (const SignalCall& call : end.signal_calls) write(cabinet, end.facts.round, call);
    }
    if (!flush()) failures.push_back({&kWrites, last_error_});
}

// Each line is the compact JSON of tool::to_json_line, byte for byte (its
// members in the order of their names, strings in UTF-8 as they are),
// written straight into the kept buffer: no tree of values, no writer.
void AlarmLog::write(const std::string& cabinet, int round, const SignalCall& call) {
    append_json_line_start(pending_, nullptr, cabinet);
    append_json_member(pending_, "id", call.id());
    append_json_member(pending_, "key", call.key());
    append_json_member(pending_, "ordinal", static_cast<long long>(call.ordinal));
    append_json_member(pending_, "round", static_cast<long long>(round));
    append_json_member(pending_, "state", call.state);
    append_json_member(pending_, "text", call.text());
    append_json_time(pending_, call.at);
    end_line();
}

void AlarmLog::write(const std::string& cabinet, int round, const AlarmChange& change) {
    append_json_line_start(pending_, change.begins ? "begins" : "ends", cabinet);
    append_json_member(pending_, "id", change.id);
    append_json_member(pending_, "key", change.key);
    append_json_member(pending_, "ordinal", static_cast<long long>(change.ordinal));
    append_json_member(pending_, "round", static_cast<long long>(round));
    append_json_member(pending_, "state", change.begins);
    append_json_member(pending_, "text", change.text);
    append_json_time(pending_, change.at);
    end_line();
}

void AlarmLog::end_line() {
    pending_ += "}\n";
    line_ends_.push_back(pending_.size());
}

bool AlarmLog::flush() {
    if (pending_.empty()) return true;
    struct stat before {};
    const bool sized = fstat(file_->fd(), &before) == 0 && S_ISREG(before.st_mode);
    std::uint64_t size = sized ? static_cast<std::uint64_t>(before.st_size) : 0;
    // Rotation needs the file's size; a log that is no regular file (a
    // pipe, /dev/null) is never rotated.
    bool rotating = settings_.max_size > 0 && sized;
    bool good = true;
    std::size_t begin = 0;
    std::size_t line = 0;  // the first line not written
    while (begin < pending_.size()) {
        // The lines that still fit in the file.
        std::size_t end = begin;
        std::size_t next = line;
        if (!rotating) {
            end = pending_.size();
            next = line_ends_.size();
        } else {
            while (next < line_ends_.size() && size + (line_ends_[next] - begin) <= settings_.max_size)
                end = line_ends_[next++];
            if (end == begin) {
                if (size > 0) {
                    if (rotate()) {
                        size = 0;
                    } else {
                        good = false;  // told; the lines go on in the file it has
                        rotating = false;
                    }
                    continue;
                }
                end = line_ends_[next++];  // larger than a whole file: alone in one
            }
        }
        if (!write_chunk(begin, end, size)) {
            good = false;
            break;
        }
        size += end - begin;
        begin = end;
        line = next;
    }
    pending_.clear();
    line_ends_.clear();
    return good;
}

bool AlarmLog::write_chunk(std::size_t begin, std::size_t end, std::uint64_t size) {
    const int fd = file_->fd();
    std::size_t done = 0;
    int error = 0;
    while (begin + done < end) {
        const ssize_t n = ::write(fd, pending_.data() + begin + done, end - begin - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0) return true;
    // Whatever part of the lines went in is taken out again.
    struct stat now {};
    if (done > 0 && fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
        ftruncate(fd, static_cast<off_t>(size)) != 0)
        error = errno;
    last_error_ = "cannot write " + settings_.path + ": " + std::strerror(error);
    return false;
}

bool AlarmLog::rotate() {
    const std::string& path = settings_.path;
    const auto numbered = [&path](unsigned n) { return path + "." + std::to_string(n); };
    // From the oldest kept down, each one place older; FILE.keep is replaced.
    for (unsigned n = settings_.keep; n > 1; --n) {
        if (::rename(numbered(n - 1).c_str(), numbered(n).c_str()) != 0 && errno != ENOENT) {
            last_error_ = "cannot rotate " + path + ": cannot rename " + numbered(n - 1) + ": " +
                          std::strerror(errno);
            return false;
        }
    }
    if (::rename(path.c_str(), numbered(1).c_str()) != 0) {
        last_error_ = "cannot rotate " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string error;
    if (!file_->reopen(error)) {
        last_error_ = "cannot rotate " + path + ": " + error + "; writing on in " + numbered(1);
        return false;
    }
    return true;
}

bool AlarmLog::reopen() {
    std::string error;
    if (file_->reopen(error)) return true;
    last_error_ = error;
    return false;
}

}  // namespace vh
