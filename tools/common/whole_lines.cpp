#include "whole_lines.h"

#include <map>
#include <mutex>

namespace tool {

namespace {

std::mutex& lines_lock() {
    static std::mutex lock;
    return lock;
}

// The line each buffer is making for this thread.
thread_local std::map<const WholeLines*, std::string> making;
thread_local std::string tag;

}  // namespace

WholeLines::~WholeLines() {
    // What this thread left unended goes as it is; other threads' ends
    // with them.
    const auto found = making.find(this);
    if (found == making.end()) return;
    if (!found->second.empty()) hand_on(found->second);
    making.erase(found);
}

std::string& WholeLines::pending() { return making[this]; }

void WholeLines::hand_on(std::string& line) {
    if (target_ != nullptr) {
        const std::lock_guard<std::mutex> lock(lines_lock());
        bool whole = true;
        if (tagged_ && !tag.empty())
            whole = target_->sputn(tag.data(), static_cast<std::streamsize>(tag.size())) ==
                    static_cast<std::streamsize>(tag.size());
        whole = whole && target_->sputn(line.data(), static_cast<std::streamsize>(line.size())) ==
                             static_cast<std::streamsize>(line.size());
        whole = target_->pubsync() == 0 && whole;
        if (!whole) failed_ = true;
    }
    line.clear();
}

WholeLines::int_type WholeLines::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    xsputn(&character, 1);
    return c;
}

std::streamsize WholeLines::xsputn(const char* s, std::streamsize n) {
    if (failed_) return 0;
    std::string& line = pending();
    for (std::streamsize i = 0; i < n; ++i) {
        line.push_back(s[i]);
        if (s[i] == '\n') hand_on(line);
    }
    return failed_ ? 0 : n;
}

// A flush in the middle of a line waits for its end: a line is only ever
// written whole.
int WholeLines::sync() { return failed_ ? -1 : 0; }

LineTag::LineTag(std::string words) : saved_(std::move(tag)) { tag = std::move(words); }

LineTag::~LineTag() { tag = std::move(saved_); }

const std::string& LineTag::current() { return tag; }

}  // namespace tool
