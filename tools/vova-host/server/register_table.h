#pragma once
// Each cabinet's newest registers, as the Modbus TCP server answers from
// them: handed over by the polling thread at each round's end as an
// immutable snapshot (a pointer swapped under a lock held for the swap
// only), read by the server's thread. Polling never waits on a master.
//
// A cabinet's registers are fresh when its newest round completed and ended
// less than kFreshIntervals of its intervals ago (at least kLeastFresh): a
// round that failed, or a cabinet polled no more, leaves it unanswered
// (0x0B) rather than answered from old registers.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "round/kept_snapshots.h"
#include "round/round_output.h"
#include "server/modbus_requests.h"

namespace vh {

class RegisterTable {
public:
    static constexpr int kFreshIntervals = 3;
    static constexpr std::chrono::seconds kLeastFresh{10};

    // A unit a cabinet answers at; all are added before the server starts.
    // False when the unit is taken already.
    bool add(int unit);
    bool has(int unit) const;
    // The unit's newest registers, or none (a failed round).
    void publish(int unit, std::shared_ptr<const RegisterSnapshot> registers);
    UnitRegisters lookup(int unit) const;

private:
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<const RegisterSnapshot>> units_;
};

// One cabinet's rounds, as the server answers them at `unit`.
class ServedCabinet : public RoundOutput {
public:
    ServedCabinet(RegisterTable& table, int unit, double interval_s);
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    int unit() const { return unit_; }

private:
    RegisterTable& table_;
    int unit_;
    RegisterSnapshot::Clock::duration fresh_for_;
    // A master's request holds the snapshot it is answered from; the server
    // lets go of it once it has answered.
    KeptSnapshots<RegisterSnapshot> snapshots_;
    std::vector<int32_t> scratch_;  // RegisterSnapshot::fill's
};

}  // namespace vh
