#pragma once
// What follows a run beside the console (a live page, an upstream link):
// told of each round as it ends, on the polling thread. A listener must
// return promptly and never wait on a peer: polling does not wait for it.

#include <string>
#include <vector>

#include "console_report.h"
#include "device_calls.h"
#include "modbus_link.h"

namespace vh {

struct RoundEnd {
    RoundFacts facts;  // facts.round 0: a cache image restored at start-up
    bool completed = false;
    std::string failure;  // empty when completed
    const std::vector<Publication>& publications;
    const std::vector<AlarmChange>& alarm_changes;
    LinkCounters link;
};

class RoundListener {
public:
    virtual ~RoundListener() = default;
    virtual void round_ended(const RoundEnd& end) = 0;
};

}  // namespace vh
