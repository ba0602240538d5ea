#pragma once
// One polling round as the host drives it: RefreshStatus, then each read
// the device asks for, performed after the device's call has returned, its
// registers handed back through deliver_registers. A failed read is
// reported to the device (on_error) and abandons the round.
//
// A watcher, when given, is told as each call into the device begins and
// ends, so that the device's own share of a round can be told apart from
// the waits on the line.

#include <string>
#include <vector>

#include "line/link_settings.h"
#include "round/kept_list.h"

class SPModbus;

namespace vh {

class ModbusLink;

struct RoundResult {
    unsigned reads = 0;
    std::string failure;   // empty when every read was answered
    bool stopped = false;  // a stop was requested before the round ended
    // The reads answered, in the order asked: what the cabinet served, kept
    // only when `keep_answers` (other masters read from them).
    KeptList<RegisterRead> answers;
    bool keep_answers = true;
};

class DeviceCallWatcher {
public:
    virtual ~DeviceCallWatcher() = default;
    virtual void call_begins() = 0;
    virtual void call_ends() = 0;
};

RoundResult run_round(SPModbus& device, ModbusLink& link, DeviceCallWatcher* watcher = nullptr);
// The same into `result`, kept by the caller from round to round: its
// answers' slots are reused, so that a round in steady state allocates
// nothing here.
void run_round(SPModbus& device, ModbusLink& link, RoundResult& result,
               DeviceCallWatcher* watcher = nullptr);

}  // namespace vh
