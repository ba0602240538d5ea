#include "device_state.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <map>

namespace host {
namespace {

struct StateTable {
    std::mutex mutex;
    std::map<const QRXVDevice*, std::unique_ptr<DeviceState>> entries;
    // Changes whenever an entry is added or dropped, so that a thread's
    // remembered entry is never taken for a later device at the same address.
    std::atomic<std::uint64_t> generation{0};
};

StateTable& table() {
    static StateTable instance;
    return instance;
}

// Each thread remembers the last entry it looked up: a host thread talks to
// one device for a whole round, with hundreds of framework calls.
struct LastLookup {
    std::uint64_t generation;
    const QRXVDevice* device;
    DeviceState* state;
};
thread_local LastLookup last{0, nullptr, nullptr};

}  // namespace

void add_device_state(const QRXVDevice& device) {
    StateTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries[&device] = std::make_unique<DeviceState>();
    t.generation.fetch_add(1, std::memory_order_release);
}

void drop_device_state(const QRXVDevice& device) {
    StateTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.erase(&device);
    t.generation.fetch_add(1, std::memory_order_release);
}

DeviceState& state_of(const QRXVDevice& device) {
    StateTable& t = table();
    const std::uint64_t now = t.generation.load(std::memory_order_acquire);
    if (last.device == &device && last.generation == now && last.state != nullptr)
        return *last.state;
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.entries.find(&device);
    if (found == t.entries.end())
        throw std::logic_error("the host framework has no state for this device");
    last = {t.generation.load(std::memory_order_relaxed), &device, found->second.get()};
    return *found->second;
}

void set_observer(QRXVDevice& device, DeviceObserver* observer) {
    state_of(device).observer = observer;
}

DeviceObserver* observer_of(const QRXVDevice& device) { return state_of(device).observer; }

}  // namespace host
