/*
 * Formats a time in two steps, strftime for whole seconds and snprintf for the milliseconds
 * strftime has no field for.
 */
#include "round/utc_text.h"

#include <cstdio>
#include <ctime>

namespace vh {

std::string utc_text(std::chrono::system_clock::time_point at) {
    char text[kUtcTextRoom];
    return std::string(text, put_utc_text(at, text));
}

std::size_t put_utc_text(std::chrono::system_clock::time_point at, char (&text)[kUtcTextRoom]) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // What remains after the whole seconds: 1.123 s past the epoch leaves 123, giving
    // "1970-01-01T00:00:01.123Z".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    // The reentrant form fills our own tm, so threads formatting at once share no buffer.
    gmtime_r(&t, &utc);
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    const int more =
        std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis.count()));
    return n + static_cast<std::size_t>(more > 0 ? more : 0);
}

}  // namespace vh
