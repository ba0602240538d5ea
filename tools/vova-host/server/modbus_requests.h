#pragma once
// The Modbus TCP server's answers, from bytes to bytes, with no socket: what
// a master's request gets from a cabinet's last round (register_table.h).
//
// A request is a Modbus TCP frame: the MBAP header (transaction id, protocol
// id, length, unit id) and a PDU. Checked in this order:
//
//   protocol id not 0, length below 2 or above 254     the connection is closed
//   a unit id no cabinet answers at                    exception 0x0A (gateway path unavailable)
//   any function but 3 (writes included)              exception 1 (illegal function)
//   a PDU not of 5 bytes, a count not 1 to 125         exception 3 (illegal data value)
//   an address range past 65535                        exception 2 (illegal data address)
//   no fresh registers of the cabinet                  exception 0x0B (gateway target failed to respond)
//   a register its last round did not return           exception 2, as the cabinet answers a gap
//
// and otherwise the registers, as the cabinet served them. A header that is
// not Modbus TCP leaves nothing to resynchronise on, hence the close; every
// other fault is answered and the connection goes on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line/link_settings.h"
#include "round/kept_list.h"

namespace vh {

// A cabinet's registers as its last completed round returned them, merged
// into runs of consecutive registers; never changed while anyone but its
// maker holds it, so the server reads it while the next round's is made
// (the maker fills a snapshot again once no one else holds it).
struct RegisterSnapshot {
    using Clock = std::chrono::steady_clock;

    struct Run {
        int start = 0;
        std::vector<uint16_t> words;
    };
    KeptList<Run> runs;  // ascending, neither overlapping nor touching
    Clock::time_point taken{};        // when its round ended
    Clock::time_point fresh_until{};  // answered until then, 0x0B after

    // The reads of a round, in any order; a register read twice keeps the
    // later read's value.
    static RegisterSnapshot of_reads(const KeptList<RegisterRead>& reads);
    // The same into this snapshot, its runs' slots reused; `scratch` is the
    // caller's, kept from round to round as well: once both are warm,
    // nothing is allocated.
    void fill(const KeptList<RegisterRead>& reads, std::vector<int32_t>& scratch);

    // The `count` registers from `start` when every one of them was read.
    const uint16_t* find(int start, int count) const;
};

// What the server knows of a unit id when a request comes.
struct UnitRegisters {
    bool known = false;  // a cabinet answers at it
    // Its newest registers; none: no round completed yet, or its newest failed.
    std::shared_ptr<const RegisterSnapshot> registers;
};
using UnitLookup = std::function<UnitRegisters(int unit)>;

constexpr std::size_t kMbapHeader = 7;        // transaction, protocol, length, unit
constexpr std::size_t kLongestRequest = 260;  // the header's length at most 254
constexpr int kMostRegisters = 125;

struct RequestAnswer {
    enum class Kind { kIncomplete, kRegisters, kException, kClose };
    Kind kind = Kind::kIncomplete;
    std::size_t used = 0;  // bytes of the input this request took
    std::string reply;     // the frame to send (registers or exception)
    uint8_t exception = 0;
};

// The answer to the request at the start of `input` (`size` bytes): with
// fewer bytes than its header says, kIncomplete (nothing used); otherwise
// the reply, or kClose.
RequestAnswer answer_request(const uint8_t* input, std::size_t size, const UnitLookup& units,
                             RegisterSnapshot::Clock::time_point now);

}  // namespace vh
