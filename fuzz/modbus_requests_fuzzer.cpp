// Fuzzes the Modbus TCP server's requests apart from its sockets: any bytes
// as they come on a connection, answered request after request as the
// server does until one is incomplete or closes the connection.
//
// Units: 1 answers from a round's 26 reads (each register holding a value
// made from its address), 2's last round failed, 3's registers are too old;
// no other unit exists. Every answer takes exactly the bytes its header
// says (6 + its length, 8 at least) and replies with the request's
// transaction and unit, protocol 0 and its own length; registers only for
// function 3 at unit 1, as many as asked (1 to 125), each register read in
// the round and holding its value; otherwise an exception of the request's
// function with the exception bit, and only 1, 2, 3, 0x0A or 0x0B; unit 1
// never 0x0A or 0x0B, units 2 and 3 never registers, any other unit 0x0A.
//
// Input: the bytes of one connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "server/modbus_requests.h"

namespace {

using vh::RegisterSnapshot;
using vh::RequestAnswer;
using Clock = RegisterSnapshot::Clock;

const Clock::time_point kNow = Clock::time_point() + std::chrono::hours(1);

uint16_t value_at(int address) { return static_cast<uint16_t>(address * 40503u + 7u); }

FUZZ_NO_COVERAGE bool read_in_round(int address) {
    for (const rounds::Read& read : fuzz::kRoundReads)
        if (address >= read.start && address < read.start + read.count) return true;
    return false;
}

struct Units {
    std::shared_ptr<const RegisterSnapshot> fresh, old;
    Units() {
        std::vector<vh::RegisterRead> reads;
        for (const rounds::Read& read : fuzz::kRoundReads) {
            vh::RegisterRead r{read.start, {}};
            for (int a = read.start; a < read.start + read.count; ++a) r.words.push_back(value_at(a));
            reads.push_back(r);
        }
        auto f = std::make_shared<RegisterSnapshot>(RegisterSnapshot::of_reads(reads));
        f->fresh_until = kNow;
        auto o = std::make_shared<RegisterSnapshot>(*f);
        o->fresh_until = kNow - std::chrono::nanoseconds(1);
        fresh = f;
        old = o;
    }
    vh::UnitRegisters operator()(int unit) const {
        if (unit == 1) return {true, fresh};
        if (unit == 2) return {true, nullptr};
        if (unit == 3) return {true, old};
        return {};
    }
};

unsigned word(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Every register of the reply was read in the round and holds its value.
FUZZ_NO_COVERAGE bool registers_as_read(const uint8_t* words, int start, int count) {
    for (int i = 0; i < count; ++i)
        if (!read_in_round(start + i) || word(words + 2 * i) != value_at(start + i)) return false;
    return true;
}

const Units* units = nullptr;
vh::UnitLookup lookup;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const Units made;
    units = &made;
    lookup = [](int unit) { return (*units)(unit); };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    for (;;) {
        const uint8_t* in = data + at;
        const RequestAnswer a = vh::answer_request(in, size - at, lookup, kNow);
        if (a.kind == RequestAnswer::Kind::kIncomplete) {
            FUZZ_CHECK(a.used == 0 && a.reply.empty());
            break;
        }
        if (a.kind == RequestAnswer::Kind::kClose) break;
        FUZZ_CHECK(a.used >= 8 && a.used <= size - at && a.used == 6 + word(in + 4));
        const auto* reply = reinterpret_cast<const uint8_t*>(a.reply.data());
        FUZZ_CHECK(a.reply.size() >= 9 && a.reply.size() == 6 + word(reply + 4));
        FUZZ_CHECK(reply[0] == in[0] && reply[1] == in[1] && word(reply + 2) == 0 && reply[6] == in[6]);
        const int unit = in[6];
        if (a.kind == RequestAnswer::Kind::kRegisters) {
            FUZZ_CHECK(unit == 1 && in[7] == 3 && a.used == 12);
            const int start = static_cast<int>(word(in + 8));
            const int count = static_cast<int>(word(in + 10));
            FUZZ_CHECK(count >= 1 && count <= 125 && reply[7] == 3 && reply[8] == 2 * count &&
                       a.reply.size() == 9u + 2u * static_cast<unsigned>(count));
            FUZZ_CHECK(registers_as_read(reply + 9, start, count));
        } else {
            FUZZ_CHECK(a.kind == RequestAnswer::Kind::kException && a.reply.size() == 9);
            FUZZ_CHECK(reply[7] == (in[7] | 0x80) && reply[8] == a.exception);
            const uint8_t e = a.exception;
            FUZZ_CHECK(e == 1 || e == 2 || e == 3 || e == 0x0A || e == 0x0B);
            if (unit == 1) FUZZ_CHECK(e != 0x0A && e != 0x0B);
            if (unit == 0 || unit > 3) FUZZ_CHECK(e == 0x0A);
        }
        at += a.used;
    }
    return 0;
}
