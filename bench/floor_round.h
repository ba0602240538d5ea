#pragma once
// The least work a round needs, written as plainly as it can be: the 26
// answers converted or copied into a 5,445-byte record, then one host alarm
// call per signal with strings built beforehand. The plugin's round is
// measured against it.

#include <cstdint>
#include <string>
#include <vector>

#include "host/qrx_vdevice.h"

namespace bench {

struct FloorSignals {
    std::vector<std::string> keys, alarm_ids, texts;
    FloorSignals();
};

// answers[i] is the answer of read i of the round, in the round's order.
void floor_round(QRXVDevice& host, const uint16_t* const answers[26], unsigned char* record,
                 const FloorSignals& signals);

}  // namespace bench
