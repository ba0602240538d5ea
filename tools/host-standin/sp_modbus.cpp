#include "host/sp_modbus.h"

#include <algorithm>

#include "host/device_observer.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) {
    if (!settings.isObject()) return true;
    const Json::Value& modbus = settings["modbusSetting"];
    if (modbus.isNull()) return true;
    if (!modbus.isObject()) return false;
    const Json::Value& slave = modbus["slave"];
    if (slave.isNull()) return true;
    if (!slave.isIntegral() || slave.asLargestInt() < 1 || slave.asLargestInt() > 247)
        return false;
    slave_id_ = slave.asInt();
    return true;
}

int SPModbus::modbus_read_registers(int start, int count) {
    pending_ = {start, count};
    has_pending_ = true;
    if (observer_) observer_->on_read_request(*this, start, count);
    return 0;
}

bool SPModbus::take_pending_read(ReadRequest& request) {
    if (!has_pending_) return false;
    request = pending_;
    has_pending_ = false;
    return true;
}

int SPModbus::deliver_registers(const uint16_t* registers, unsigned int count) {
    const unsigned int kept = std::min(count, kMaxRegisters);
    std::copy(registers, registers + kept, resp_regs_);
    return process_payload(HOLDING_REGISTER, kept);
}

int SPModbus::fail_exchange() {
    has_pending_ = false;
    return on_error();
}

// A read-holding-registers answer as a protocol data unit: the function code
// 0x03, a byte count, then the registers, each high byte first.
int SPModbus::process(unsigned char* data, unsigned int len) {
    const bool well_formed = data != nullptr && len >= 2 && data[0] == 0x03 &&
                             data[1] % 2 == 0 && len == 2u + data[1] &&
                             data[1] / 2u <= kMaxRegisters;
    if (!well_formed) return fail_exchange();
    has_pending_ = false;
    const unsigned int count = data[1] / 2u;
    for (unsigned int i = 0; i < count; ++i)
        resp_regs_[i] = static_cast<uint16_t>((data[2 + 2 * i] << 8) | data[3 + 2 * i]);
    return process_payload(HOLDING_REGISTER, count);
}
