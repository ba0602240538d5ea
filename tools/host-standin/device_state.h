#pragma once
// Where the stand-in keeps its own state of each device: a table keyed by the
// device, an entry made by QRXVDevice's constructor and dropped by its
// destructor. The framework's classes hold only what devices read and write.

#include <atomic>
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

#define HOST_STANDIN_INTERNAL __attribute__((visibility("hidden")))

HOST_STANDIN_INTERNAL void add_device_state(const QRXVDevice& device);
HOST_STANDIN_INTERNAL void drop_device_state(const QRXVDevice& device);

namespace detail {
// Changes whenever an entry is added or dropped, so that a thread's
// remembered entry is never taken for a later device at the same address.
// A machine word, lock-free on every target (MIPS32 has no 64-bit atomics);
// it would take 2^32 devices made or dropped between two calls of one
// thread, and one at the remembered address, to mislead it.
extern HOST_STANDIN_INTERNAL std::atomic<unsigned long> generation;
// Each thread remembers the last entry it looked up: a host thread talks to
// one device for a whole round, with hundreds of framework calls. The host
// programs link this library at start-up, so this sits in the static
// thread-local block, reached without a call.
struct LastLookup {
    unsigned long generation;
    const QRXVDevice* device;
    DeviceState* state;
};
extern __thread LastLookup last_lookup HOST_STANDIN_INTERNAL __attribute__((tls_model("initial-exec")));
HOST_STANDIN_INTERNAL DeviceState& find_state(const QRXVDevice& device);
}  // namespace detail

// The device's entry; it exists from the end of QRXVDevice's constructor to
// the start of its destructor.
inline DeviceState& state_of(const QRXVDevice& device) {
    const detail::LastLookup& last = detail::last_lookup;
    if (last.device == &device &&
        last.generation == detail::generation.load(std::memory_order_acquire))
        return *last.state;
    return detail::find_state(device);
}

}  // namespace host
