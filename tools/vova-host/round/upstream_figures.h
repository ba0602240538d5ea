#pragma once
// What went upstream to an MQTT broker in a run: the uplink counts it, the
// statistics and the live page show it.

#include <cstdint>

namespace vh {

struct UpstreamFigures {
    uint64_t sent = 0;     // acknowledged by the broker
    uint64_t queued = 0;   // waiting in the queue
    // Lost: the oldest, dropped from a full queue; damaged; in a damaged
    // queue file found at start; not queued for a full disk.
    uint64_t dropped = 0;
    // Some were in a queue file that could not be read: `dropped` is the
    // least that was lost (at least one).
    bool dropped_uncounted = false;
};

}  // namespace vh
