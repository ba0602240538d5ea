#pragma once
// What a round asks of the line, learnt from the device without a line:
// its reads, and the least time they take on a serial wire. `check` and
// `check --site` print them.

#include <chrono>
#include <cstddef>
#include <vector>

#include "host_standin/device_access.h"
#include "line/link_settings.h"

namespace vh {

// The round's reads, learnt by answering each with zeros in process.
std::vector<host::ReadRequest> reads_of_a_round(SPModbus& device);

// The wire's own time for `reads` on a serial line of this framing: each
// request (8 bytes) and its reply (5 bytes and the registers), with the
// silence that ends each frame.
struct WireTime {
    std::size_t bytes = 0;
    std::size_t silences = 0;
    std::chrono::nanoseconds took{0};
};
WireTime wire_time(const SerialEndpoint& line, const std::vector<host::ReadRequest>& reads);

}  // namespace vh
