/*
 * Answers register reads from one bank guarded by a mutex. An accepted read starting at register
 * 100 first begins a new round, so its own reply already carries that round's values. The
 * constructor pins what the scenario sets before the defaults load, and the other accessors return
 * copies taken under the lock.
 */
#include "simulated_cabinet.h"

namespace sim {

SimulatedCabinet::SimulatedCabinet(const Scenario& scenario)
    : pinned_(RegisterBank::kSize, false), changes_(scenario.changes), faults_(scenario.faults) {
    if (scenario.fill) {
        bank_.fill(*scenario.fill);
        pinned_.assign(RegisterBank::kSize, true);
    }
    // Runs after the fill, so a register named here overrides it.
    for (const auto& [reg, value] : scenario.registers) {
        bank_.set(reg, value);
        pinned_[static_cast<std::size_t>(reg - RegisterBank::kFirst)] = true;
    }
    load_defaults(bank_, pinned_);
}

Reply SimulatedCabinet::answer_read(int start, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count < 1 || count > 125) return {Reply::Kind::kException, kIllegalDataValue, {}};
    if (!RegisterBank::answers(start, count))
        return {Reply::Kind::kException, kIllegalDataAddress, {}};
    // Refused reads have returned by now and begin no round; a repeated read at 100 begins
    // another.
    if (start == kRoundStartRegister) {
        ++round_;
        if (changes_) apply_round(bank_, round_, pinned_);
        if (keep_snapshots_) snapshots_.push_back({round_, bank_});
    }
    Reply reply;
    reply.words.reserve(static_cast<std::size_t>(count));
    for (int reg = start; reg < start + count; ++reg) reply.words.push_back(bank_.get(reg));
    return reply;
}

int SimulatedCabinet::rounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return round_;
}

RegisterBank SimulatedCabinet::registers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bank_;
}

void SimulatedCabinet::keep_round_snapshots() {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_snapshots_ = true;
}

std::vector<RoundSnapshot> SimulatedCabinet::round_snapshots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
}

}  // namespace sim
