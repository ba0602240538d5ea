#pragma once
// Where the stand-in keeps its own state of each device: a table keyed by the
// device, an entry made by QRXVDevice's constructor and dropped by its
// destructor. The framework's classes hold only what devices read and write.

#include <memory>

#include "host_standin/device_access.h"

namespace host {

struct DeviceState {
    DeviceObserver* observer = nullptr;
    QRXVDevice* parent = nullptr;
    std::weak_ptr<QRXController> controller;
    unsigned int resets = 0;
    bool port_open = false;
    ReadRequest pending{0, 0};
    bool has_pending = false;
    int slave_id = 1;
};

void add_device_state(const QRXVDevice& device);
void drop_device_state(const QRXVDevice& device);
// The device's entry; it exists from the end of QRXVDevice's constructor to
// the start of its destructor.
DeviceState& state_of(const QRXVDevice& device);

}  // namespace host
