/*
 * Plays the transport under a Modbus device: a read the device asks for is parked in its state,
 * the host takes it, and the answer comes back through process() as raw bytes or through
 * deliver_registers() as values. Both end in process_payload() with the registers in resp_regs_,
 * while a failed exchange ends in on_error(). One request is held at a time.
 */
#include "host/sp_modbus.h"

#include <algorithm>

#include "device_state.h"
#include "host_standin/device_observer.h"

using host::kMaxRegisters;
using host::state_of;

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) {
    if (!settings.isObject()) return true;
    const Json::Value& modbus = settings["modbusSetting"];
    if (modbus.isNull()) return true;
    if (!modbus.isObject()) return false;
    const Json::Value& slave = modbus["slave"];
    if (slave.isNull()) return true;
    // The range is tested on the widest integer, before asInt() narrows it; 248 is refused here
    // and leaves the earlier slave id in place.
    if (!slave.isIntegral() || slave.asLargestInt() < 1 || slave.asLargestInt() > 247)
        return false;
    state_of(*this).slave_id = slave.asInt();
    return true;
}

int SPModbus::modbus_read_registers(int start, int count) {
    host::DeviceState& state = state_of(*this);
    state.pending = {start, count};
    state.has_pending = true;
    if (state.observer) state.observer->on_read_request(*this, start, count);
    return 0;
}

// A read-holding-registers answer as a protocol data unit: the function code
// 0x03, a byte count, then the registers, each high byte first.
int SPModbus::process(unsigned char* data, unsigned int len) {
    // The bytes 03 04 00 0A 01 02 pass: six bytes are 2 + 4, giving two registers, 10 and 258.
    const bool well_formed = data != nullptr && len >= 2 && data[0] == 0x03 &&
                             data[1] % 2 == 0 && len == 2u + data[1] &&
                             data[1] / 2u <= kMaxRegisters;
    if (!well_formed) return host::fail_exchange(*this);
    // Cleared before process_payload(), because the device may ask for its next read from there
    // and a later clear would lose it.
    state_of(*this).has_pending = false;
    const unsigned int count = data[1] / 2u;
    for (unsigned int i = 0; i < count; ++i)
        resp_regs_[i] = static_cast<uint16_t>((data[2 + 2 * i] << 8) | data[3 + 2 * i]);
    return process_payload(HOLDING_REGISTER, count);
}

namespace host {

bool take_pending_read(SPModbus& device, ReadRequest& request) {
    DeviceState& state = state_of(device);
    if (!state.has_pending) return false;
    request = state.pending;
    state.has_pending = false;
    return true;
}

int deliver_registers(SPModbus& device, const uint16_t* registers, unsigned int count) {
    const unsigned int kept = std::min(count, kMaxRegisters);
    std::copy(registers, registers + kept, device.resp_regs_);
    return device.process_payload(SPModbus::HOLDING_REGISTER, kept);
}

int fail_exchange(SPModbus& device) {
    state_of(device).has_pending = false;
    return device.on_error();
}

int slave_id(const SPModbus& device) { return state_of(device).slave_id; }

}  // namespace host
