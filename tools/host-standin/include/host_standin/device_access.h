#pragma once
// The stand-in host's own side of a device: what a host program does with a
// device beyond the framework's declarations. The framework's classes carry
// none of this state; the stand-in keeps it apart, one entry per device, from
// the device's construction to its destruction.

#include <cstdint>
#include <type_traits>

#include "host/host_framework.h"

namespace host {

class DeviceObserver;

// Who hears of the device's calls into the framework; nullptr for nobody.
void set_observer(QRXVDevice& device, DeviceObserver* observer);
DeviceObserver* observer_of(const QRXVDevice& device);

// The most registers one Modbus read can return; the master's answer buffer
// holds at least as many.
constexpr unsigned int kMaxRegisters = 125;
static_assert(std::extent<decltype(SPModbus::resp_regs_)>::value >= kMaxRegisters,
              "the answer buffer holds the longest Modbus answer");

struct ReadRequest {
    int start;
    int count;
};

// Takes the read the device asked for last; false when none is outstanding.
bool take_pending_read(SPModbus& device, ReadRequest& request);
// Hands the answer to that read to the device (at most kMaxRegisters words
// are kept); the device's process_payload result.
int deliver_registers(SPModbus& device, const uint16_t* registers, unsigned int count);
// Reports that the read failed; the device's on_error result.
int fail_exchange(SPModbus& device);

// The slave address from the settings' "modbusSetting": {"slave": N}; 1 by default.
int slave_id(const SPModbus& device);

}  // namespace host
