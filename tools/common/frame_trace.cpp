/*
 * Formats frames as hex and writes them to the stream under a local-time stamp; the public calls
 * funnel into line(), and a null stream makes them do nothing.
 */
#include "frame_trace.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <ostream>

namespace tool {

std::string FrameTrace::describe(char direction, const uint8_t* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(1, direction);
    // One direction character, then three per byte: 8 bytes make 25.
    text.reserve(1 + 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(' ');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void FrameTrace::frame(char direction, const uint8_t* bytes, std::size_t n) const {
    // Checked before describe() so an untraced frame costs no formatting; line() itself
    // dereferences out_ unchecked.
    if (out_ != nullptr) line(describe(direction, bytes, n));
}

void FrameTrace::nothing_received(const std::string& why) const {
    if (out_ != nullptr) line("< (" + why + ")");
}

void FrameTrace::line(const std::string& text) const {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    // Zero-padding keeps the fraction true: 1200 microseconds print as .001200.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_usec));
    *out_ << stamp << tag_ << text << std::endl;
}

}  // namespace tool
