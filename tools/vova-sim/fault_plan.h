#pragma once
// Faults the simulated unit injects into chosen reads of chosen rounds, as a
// broken cabinet or line would: no reply, a Modbus exception, a reply with
// the wrong register count, a reply whose CRC is wrong (RTU), a reply that
// comes after the master's time-out, or a dropped connection (TCP).
//
// Rounds and reads are counted from the requests the unit receives: every
// request at register 100 begins a round (a repeated one too), and within a
// round each request for another start register than the one before is the
// next read; a repeated request (a retry) is the same read again.

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "round_reads.h"

namespace sim {

enum class FaultKind {
    kNoReply,     // the request is taken and never answered
    kException,   // a Modbus exception reply with `exception_code`
    kWrongCount,  // one register fewer than asked (one more when one is asked)
    kBadCrc,      // the right registers with a corrupted CRC; over TCP, which
                  // has no CRC, the reply goes out whole
    kLateReply,   // the right registers after `delay_ms`, the unit busy meanwhile
    kHangUp,      // the connection is closed instead of answered; over RTU,
                  // which has none, the same as no reply
};

struct Fault {
    FaultKind kind = FaultKind::kNoReply;
    int round = 1;
    int read = 0;    // the read's number in its round (1: the read at register 100), or 0
    int start = -1;  // else the read's start register
    int times = 0;   // the requests of that read it hits; 0: every one in that round
    uint8_t exception_code = 4;  // server device failure
    int delay_ms = 2000;
};

// The name of a kind as the scenario writes it ("no_reply", ...).
const char* fault_kind_name(FaultKind kind);

// The reads of one polling round, in order: start register and count.
using RoundRead = rounds::Read;
using rounds::kRoundReads;
inline constexpr int kReadsPerRound = rounds::kRoundReadCount;

// Reads a scenario's "faults" array; throws tool::InputError naming `where`.
// A fault aimed at a read that a round never makes (a number past the
// round's reads, a register no read starts at) is refused: it could never fire.
std::vector<Fault> faults_from_json(const Json::Value& faults, const std::string& where);

// Follows the requests and says which of them get a fault.
class FaultPlan {
public:
    explicit FaultPlan(std::vector<Fault> faults);

    // Called for every read request, in the order received: the fault to
    // inject into it, or nullptr.
    const Fault* on_read(int start);

    unsigned long injected() const { return injected_; }

private:
    std::vector<Fault> faults_;
    std::vector<int> hits_;  // requests each fault has hit so far
    int round_ = 0;
    int read_ = 0;
    int last_start_ = -1;
    unsigned long injected_ = 0;
};

}  // namespace sim
