#pragma once
// The simulated monitoring unit behind the Modbus server: it decides the
// answer to each read and moves its registers on by one round whenever the
// read at register 100, the first of a polling round, is served.
//
// Thread-safe: a server thread answers reads while others look on.

#include <cstdint>
#include <mutex>
#include <vector>

#include "cabinet_model.h"
#include "register_bank.h"
#include "scenario.h"

namespace sim {

// What the unit sends back for one request.
struct Reply {
    enum class Kind {
        kRegisters,  // the registers asked for, in `words`
        kException,  // a Modbus exception with `exception_code`
    };
    Kind kind = Kind::kRegisters;
    uint8_t exception_code = 0;
    std::vector<uint16_t> words;
};

// The registers as every read of one round was answered.
struct RoundSnapshot {
    int round;
    RegisterBank registers;
};

inline constexpr int kRoundStartRegister = 100;
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataAddress = 0x02;
inline constexpr uint8_t kIllegalDataValue = 0x03;

class SimulatedCabinet {
public:
    explicit SimulatedCabinet(const Scenario& scenario = Scenario());

    // A read of holding registers (function 3).
    Reply answer_read(int start, int count);
    // Any other function code.
    static Reply answer_unsupported() { return {Reply::Kind::kException, kIllegalFunction, {}}; }

    // Rounds begun so far (reads at register 100 answered).
    int rounds() const;
    RegisterBank registers() const;

    // The faults its scenario asks the unit's server to inject.
    const std::vector<Fault>& faults() const { return faults_; }

    // Keeps a copy of the registers as served in each round from now on.
    void keep_round_snapshots();
    std::vector<RoundSnapshot> round_snapshots() const;

private:
    mutable std::mutex mutex_;
    RegisterBank bank_;
    PinnedRegisters pinned_;
    bool changes_;
    const std::vector<Fault> faults_;
    int round_ = 0;
    bool keep_snapshots_ = false;
    std::vector<RoundSnapshot> snapshots_;
};

}  // namespace sim
