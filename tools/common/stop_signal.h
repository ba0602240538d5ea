#pragma once
// SIGINT and SIGTERM ask a tool to stop: they only raise a flag, which the
// tool's loops look at between steps; every wait in them is bounded.

#include <chrono>

namespace tool {

void catch_stop_signals();
bool stop_requested();
// For tests and in-process use: raise the flag as a signal would.
void request_stop();

// Sleeps for `duration`, or less when a stop is requested meanwhile.
// Returns false when it was cut short.
bool sleep_unless_stopped(std::chrono::steady_clock::duration duration);

}  // namespace tool
