#pragma once
// One polling round as the host drives it: RefreshStatus, then each read
// the device asks for, performed after the device's call has returned, its
// registers handed back through deliver_registers. A failed read is
// reported to the device (on_error) and abandons the round.

#include <string>

class SPModbus;

namespace vh {

class ModbusLink;

struct RoundResult {
    unsigned reads = 0;
    std::string failure;   // empty when every read was answered
    bool stopped = false;  // a stop was requested before the round ended
};

RoundResult run_round(SPModbus& device, ModbusLink& link);

}  // namespace vh
