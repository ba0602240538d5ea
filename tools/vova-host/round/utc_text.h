#pragma once
// A wall-clock time as the alarm log and the MQTT messages write it: UTC,
// ISO 8601 with milliseconds, "2026-12-15T08:55:25.123Z".

#include <chrono>
#include <cstddef>
#include <string>

namespace vh {

std::string utc_text(std::chrono::system_clock::time_point at);
// The same into `text`, with no allocation; its length.
constexpr std::size_t kUtcTextRoom = 40;
std::size_t put_utc_text(std::chrono::system_clock::time_point at, char (&text)[kUtcTextRoom]);

}  // namespace vh
