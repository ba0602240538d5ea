#include "device_state.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace host {
namespace {

struct StateTable {
    std::mutex mutex;
    std::map<const QRXVDevice*, std::unique_ptr<DeviceState>> entries;
};

StateTable& table() {
    static StateTable instance;
    return instance;
}

}  // namespace

namespace detail {
std::atomic<unsigned long> generation{0};
__thread LastLookup last_lookup = {0, nullptr, nullptr};
}  // namespace detail

using detail::generation;
using detail::last_lookup;

void add_device_state(const QRXVDevice& device) {
    StateTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries[&device] = std::make_unique<DeviceState>();
    generation.fetch_add(1, std::memory_order_release);
}

void drop_device_state(const QRXVDevice& device) {
    StateTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.erase(&device);
    generation.fetch_add(1, std::memory_order_release);
}

DeviceState& detail::find_state(const QRXVDevice& device) {
    StateTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.entries.find(&device);
    if (found == t.entries.end())
        throw std::logic_error("the host framework has no state for this device");
    // Relaxed order is enough: generation is raised only under this same mutex, so the number read
    // here belongs to the entry just found.
    last_lookup = {generation.load(std::memory_order_relaxed), &device, found->second.get()};
    return *found->second;
}

void set_observer(QRXVDevice& device, DeviceObserver* observer) {
    state_of(device).observer = observer;
}

DeviceObserver* observer_of(const QRXVDevice& device) { return state_of(device).observer; }

}  // namespace host
