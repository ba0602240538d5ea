/*
 * Passes each round's registers from polling to the server by swapping a shared pointer under one
 * mutex. A lookup copies the pointer out, so its caller reads the snapshot without the lock while
 * later rounds replace the slot.
 */
#include "server/register_table.h"

#include <algorithm>

namespace vh {

bool RegisterTable::add(int unit) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return units_.emplace(unit, nullptr).second;
}

bool RegisterTable::has(int unit) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return units_.count(unit) != 0;
}

void RegisterTable::publish(int unit, std::shared_ptr<const RegisterSnapshot> registers) {
    std::shared_ptr<const RegisterSnapshot> old;  // let go after the lock
    const std::lock_guard<std::mutex> lock(mutex_);
    auto slot = units_.find(unit);
    // A unit that was not added stays unknown; publishing cannot create it.
    if (slot == units_.end()) return;
    old.swap(slot->second);
    slot->second = std::move(registers);
}

UnitRegisters RegisterTable::lookup(int unit) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto slot = units_.find(unit);
    if (slot == units_.end()) return {};
    return {true, slot->second};
}

// Three intervals, or kLeastFresh if longer: 10 s gives 30 s, while 1 s gives 3 s and is raised to
// 10 s.
ServedCabinet::ServedCabinet(RegisterTable& table, int unit, double interval_s)
    : table_(table),
      unit_(unit),
      fresh_for_(std::max<RegisterSnapshot::Clock::duration>(
          std::chrono::duration_cast<RegisterSnapshot::Clock::duration>(
              std::chrono::duration<double>(interval_s * RegisterTable::kFreshIntervals)),
          RegisterTable::kLeastFresh)) {}

void ServedCabinet::round_ended(const RoundEnd& end, std::vector<WriteFailure>& /*failures*/) {
    if (end.restored_at) return;  // a stored record, no registers read
    if (!end.completed) {
        // The unit stays known but has no registers: lookup then returns true with a null pointer.
        table_.publish(unit_, nullptr);
        return;
    }
    std::shared_ptr<RegisterSnapshot> snapshot = snapshots_.free();
    snapshot->fill(end.reads, scratch_);
    snapshot->taken = RegisterSnapshot::Clock::now();
    snapshot->fresh_until = snapshot->taken + fresh_for_;
    table_.publish(unit_, std::move(snapshot));
}

}  // namespace vh
