/*
 * Turns a master's request bytes into reply bytes, and a round's reads into the runs of registers
 * those replies are cut from. RegisterSnapshot::fill lays the reads out in one array by address
 * and cuts it at the gaps; find depends on the ascending, separate runs this leaves.
 * answer_request checks the frame, looks the unit up, then checks function, size, count, range and
 * freshness, and the first check that fails decides the outcome. Nothing is kept between calls, so
 * the caller holds on to unfinished input and drops the `used` bytes itself.
 */
#include "server/modbus_requests.h"

#include <algorithm>
#include <climits>

namespace vh {

namespace {

constexpr uint8_t kReadHoldingRegisters = 0x03;
constexpr uint8_t kExceptionFlag = 0x80;
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalAddress = 0x02;
constexpr uint8_t kIllegalValue = 0x03;
constexpr uint8_t kPathUnavailable = 0x0A;
constexpr uint8_t kTargetFailed = 0x0B;
constexpr std::size_t kShortestLength = 2;   // unit and function
constexpr std::size_t kLongestLength = 254;  // unit and the longest PDU, 253

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_word(std::string& out, unsigned word) {
    out.push_back(static_cast<char>((word >> 8) & 0xFF));
    out.push_back(static_cast<char>(word & 0xFF));
}

// The reply's header: the request's transaction and unit, `pdu` bytes after the unit.
std::string reply_header(const uint8_t* request, std::size_t pdu) {
    std::string out(reinterpret_cast<const char*>(request), 4);  // transaction, protocol 0
    // The length field counts the unit byte too: two registers make a PDU of 6 bytes and a length
    // of 7.
    put_word(out, static_cast<unsigned>(pdu + 1));
    out.push_back(static_cast<char>(request[6]));
    return out;
}

// Reads request[7], so the caller must have the whole frame, function byte included. A refused
// function 3 goes back as 0x83, followed by the code.
RequestAnswer exception(const uint8_t* request, std::size_t used, uint8_t code) {
    RequestAnswer answer;
    answer.kind = RequestAnswer::Kind::kException;
    answer.used = used;
    answer.exception = code;
    answer.reply = reply_header(request, 2);
    answer.reply.push_back(static_cast<char>(request[7] | kExceptionFlag));
    answer.reply.push_back(static_cast<char>(code));
    return answer;
}

}  // namespace

RegisterSnapshot RegisterSnapshot::of_reads(const KeptList<RegisterRead>& reads) {
    RegisterSnapshot snapshot;
    std::vector<int32_t> scratch;
    snapshot.fill(reads, scratch);
    return snapshot;
}

void RegisterSnapshot::fill(const KeptList<RegisterRead>& reads, std::vector<int32_t>& scratch) {
    runs.clear();
    long low = LONG_MAX, high = LONG_MIN;
    for (const RegisterRead& read : reads) {
        if (read.words.empty()) continue;
        low = std::min<long>(low, read.start);
        high = std::max<long>(high, read.start + static_cast<long>(read.words.size()) - 1);
    }
    if (low > high) return;
    // Each address's latest value, -1 where none was read.
    scratch.assign(static_cast<std::size_t>(high - low + 1), -1);
    // Written in the reads' order, so a later read overwrites an earlier one; the 32-bit slots
    // keep -1 apart from a register holding 65535.
    for (const RegisterRead& read : reads)
        for (std::size_t i = 0; i < read.words.size(); ++i)
            scratch[static_cast<std::size_t>(read.start - low) + i] = read.words[i];
    // With reads of 10 to 12 and 15 to 16, address 15 finds the last run ending before 13 and
    // opens a second one.
    for (long address = low; address <= high; ++address) {
        const int32_t word = scratch[static_cast<std::size_t>(address - low)];
        if (word < 0) continue;
        if (runs.empty() ||
            runs.back().start + static_cast<long>(runs.back().words.size()) != address) {
            Run& run = runs.add();
            run.start = static_cast<int>(address);
            run.words.clear();
        }
        runs[runs.size() - 1].words.push_back(static_cast<uint16_t>(word));
    }
}

const uint16_t* RegisterSnapshot::find(int start, int count) const {
    // The last run starting at or before `start`.
    auto after = std::upper_bound(runs.begin(), runs.end(), start,
                                  [](int s, const Run& run) { return s < run.start; });
    if (after == runs.begin()) return nullptr;
    const Run& run = *(after - 1);
    const long end = static_cast<long>(run.start) + static_cast<long>(run.words.size());
    // One run is enough to look in, since two runs have an unread register between them. In a run
    // of 10 to 12, `end` is 13: two registers from 11 fit, three do not.
    if (static_cast<long>(start) + count > end) return nullptr;
    return run.words.data() + (start - run.start);
}

RequestAnswer answer_request(const uint8_t* input, std::size_t size, const UnitLookup& units,
                             RegisterSnapshot::Clock::time_point now) {
    RequestAnswer answer;
    if (size < kMbapHeader - 1) return answer;  // the length not there yet
    const std::size_t length = word_at(input + 4);
    if (word_at(input + 2) != 0 || length < kShortestLength || length > kLongestLength) {
        answer.kind = RequestAnswer::Kind::kClose;
        return answer;
    }
    // The length counts from the unit byte, after the first six: a read request says 6 and takes
    // 12 bytes.
    const std::size_t used = 6 + length;
    if (size < used) return answer;
    const uint8_t* pdu = input + kMbapHeader;
    const std::size_t pdu_size = length - 1;

    const UnitRegisters unit = units(input[6]);
    if (!unit.known) return exception(input, used, kPathUnavailable);
    if (pdu[0] != kReadHoldingRegisters) return exception(input, used, kIllegalFunction);
    if (pdu_size != 5) return exception(input, used, kIllegalValue);
    const int start = word_at(pdu + 1);
    const int count = word_at(pdu + 3);
    if (count < 1 || count > kMostRegisters) return exception(input, used, kIllegalValue);
    // Register 65535 with a count of 1 gives 65536 and passes; the sum is an int, so it does not
    // wrap.
    if (start + count > 0x10000) return exception(input, used, kIllegalAddress);
    // `unit` keeps its share of the snapshot until the return, so `words` below stays valid while
    // the reply is built.
    if (!unit.registers || now > unit.registers->fresh_until)
        return exception(input, used, kTargetFailed);
    const uint16_t* words = unit.registers->find(start, count);
    if (words == nullptr) return exception(input, used, kIllegalAddress);

    answer.kind = RequestAnswer::Kind::kRegisters;
    answer.used = used;
    answer.reply = reply_header(input, 2 + 2 * static_cast<std::size_t>(count));
    answer.reply.push_back(static_cast<char>(kReadHoldingRegisters));
    answer.reply.push_back(static_cast<char>(2 * count));
    for (int i = 0; i < count; ++i) put_word(answer.reply, words[i]);
    return answer;
}

}  // namespace vh
