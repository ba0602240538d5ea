// Fuzzes what vova-host makes of a cabinet's replies: the host's own Modbus
// link (libmodbus, framing as over TCP, on a stream socket carried in memory:
// the link's system calls answered without the kernel) and round runner poll
// a device of the dlopen'd plugin, and a scripted slave answers every request
// with replies made from the input, well-formed or not, in the link's own
// thread.
//
// Checked after every round: a round whose reads all succeeded published
// exactly one record, 5,445 bytes under data id 5080; a round with a failed
// read published nothing and counted one failed read; the reads the slave
// received in a round follow the polling sequence from its first read, each
// read repeated only as a retry of itself (a failed round is never resumed
// half-way).
//
// Input: one byte b: retries = b % 3, rounds = 1 + (b / 3) % 3; then one
// reply per request, each starting with a byte `op`:
//   op % 8 == 0  the right answer; words made from one byte s that follows,
//                  or (op & 16) the words follow in the input, 2 bytes each
//   op % 8 == 1  an exception: the code byte follows
//   op % 8 == 2  a register answer with the byte count that follows and as
//                  many data bytes made from a byte s after it
//   op % 8 == 3  a header from the input: transaction offset, protocol (2),
//                  length (2), unit, function, byte count, then data from s
//   op % 8 == 4  raw bytes: n, then n bytes, sent as they are
//   op % 8 == 5  no reply: the connection is hung up
//   op % 8 == 6  the right answer after one with the previous transaction
//                  number, as a late reply would come
//   op % 8 == 7  the right answer in writes of n bytes (n follows, 0 = 1)
//   op & 8       hang up after the reply
// Past the input's end every request is hung up on.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "fuzz_support.h"
#include "host_standin/device_observer.h"
#include "host/qrx_controller.h"
#include "line/modbus_link.h"
#include "line/round_runner.h"
#include "scripted_slave.h"

namespace {

constexpr int kDataId = 5080;
constexpr std::size_t kRecordBytes = 5445;

class Publications : public host::DeviceObserver {
public:
    int count = 0;

    void on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                    bool) override {
        FUZZ_CHECK(data_id == kDataId);
        FUZZ_CHECK(len == kRecordBytes);
        FUZZ_CHECK(data != nullptr);
        const uint32_t id = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 24;
        FUZZ_CHECK(id == static_cast<uint32_t>(kDataId));
        ++count;
    }
};

void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// A Modbus TCP header: transaction, protocol 0, the length of what follows
// it (unit and PDU), unit.
std::string header(const fuzz::Request& request, unsigned transaction, std::size_t pdu_length) {
    std::string out;
    put16(out, transaction);
    put16(out, 0);
    put16(out, static_cast<unsigned>(pdu_length + 1));
    out.push_back(static_cast<char>(request.unit));
    return out;
}

uint16_t made_word(uint8_t seed, unsigned i) {
    return static_cast<uint16_t>((seed * 0x0101u) ^ (i * 0x9E37u));
}

std::string right_answer(const fuzz::Request& request, fuzz::ByteReader& in, bool words_given) {
    const uint8_t seed = words_given ? 0 : in.byte();
    std::string pdu;
    pdu.push_back(static_cast<char>(request.function));
    pdu.push_back(static_cast<char>(2 * request.count));
    for (int i = 0; i < request.count; ++i)
        put16(pdu, words_given ? in.word() : made_word(seed, static_cast<unsigned>(i)));
    return header(request, request.transaction, pdu.size()) + pdu;
}

std::string made_data(std::size_t n, uint8_t seed) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char>(made_word(seed, static_cast<unsigned>(i)) & 0xFF));
    return out;
}

class ReplyScript {
public:
    explicit ReplyScript(fuzz::ByteReader& in) : in_(in) {}

    bool operator()(const fuzz::Request& request, fuzz::Reply& reply) {
        if (in_.empty()) return false;
        const uint8_t op = in_.byte();
        reply.hang_up = (op & 8) != 0;
        switch (op % 8) {
            case 0:
                reply.bytes = right_answer(request, in_, (op & 16) != 0);
                break;
            case 1: {
                const std::string pdu = {static_cast<char>(request.function | 0x80),
                                         static_cast<char>(in_.byte())};
                reply.bytes = header(request, request.transaction, pdu.size()) + pdu;
                break;
            }
            case 2: {
                const uint8_t byte_count = in_.byte();
                std::string pdu = {static_cast<char>(request.function),
                                   static_cast<char>(byte_count)};
                pdu += made_data(byte_count, in_.byte());
                reply.bytes = header(request, request.transaction, pdu.size()) + pdu;
                break;
            }
            case 3: {
                put16(reply.bytes, static_cast<unsigned>(request.transaction + in_.byte()));
                put16(reply.bytes, in_.word());
                put16(reply.bytes, in_.word());
                reply.bytes.push_back(static_cast<char>(in_.byte()));  // unit
                reply.bytes.push_back(static_cast<char>(in_.byte()));  // function
                const uint8_t byte_count = in_.byte();
                reply.bytes.push_back(static_cast<char>(byte_count));
                reply.bytes += made_data(byte_count, in_.byte());
                break;
            }
            case 4: {
                std::string raw(in_.byte(), '\0');
                raw.resize(in_.take(reinterpret_cast<uint8_t*>(&raw[0]), raw.size()));
                reply.bytes = raw;
                break;
            }
            case 5:
                reply.hang_up = true;
                break;
            case 6: {
                fuzz::Request earlier = request;
                earlier.transaction = static_cast<uint16_t>(request.transaction - 1);
                fuzz::ByteReader same_words(nullptr, 0);
                reply.bytes = right_answer(earlier, same_words, false);
                reply.bytes += right_answer(request, in_, false);
                break;
            }
            case 7: {
                const uint8_t piece = in_.byte();
                reply.bytes = right_answer(request, in_, false);
                reply.pieces = piece == 0 ? 1 : piece;
                break;
            }
        }
        return true;
    }

private:
    fuzz::ByteReader& in_;
};

// The reads of one round follow the polling sequence from its first read;
// a read is repeated only right after itself (a retry).
void check_sequence(const std::vector<fuzz::ReceivedRead>& reads, std::size_t from,
                    std::size_t to) {
    int at = -1;
    for (std::size_t i = from; i < to; ++i) {
        const fuzz::ReceivedRead& r = reads[i];
        const bool same = at >= 0 && r.start == fuzz::kRoundReads[at].start && r.count == fuzz::kRoundReads[at].count;
        if (same) continue;
        ++at;
        FUZZ_CHECK(at < 26);
        FUZZ_CHECK(r.start == fuzz::kRoundReads[at].start && r.count == fuzz::kRoundReads[at].count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz::ScriptedSlave slave;
    fuzz::ByteReader in(data, size);
    const uint8_t setup = in.byte();

    vh::LinkSettings settings;
    settings.timeout = std::chrono::milliseconds(500);
    settings.retries = setup % 3;
    // The slave has written each reply, all its parts, before the link reads
    // it: whatever of it is left over is there at once, nothing comes later,
    // and a wait on the memory socket with nothing to read ends at once. The
    // shortest quiet time keeps the link from polling for longer.
    settings.settle = std::chrono::microseconds(1);
    settings.first_backoff = std::chrono::milliseconds(0);
    const int rounds = 1 + (setup / 3) % 3;

    Publications published;
    auto device = fuzz::plugin().make_device();
    host::set_observer(*device, &published);
    FUZZ_CHECK(
        device->Init(std::make_shared<QRXController>(), kDataId, Json::Value(Json::objectValue)));

    slave.start(ReplyScript(in));
    {
        vh::ModbusLink link(slave.endpoint(), settings);
        std::size_t reads_before = 0;
        for (int round = 0; round < rounds; ++round) {
            const int published_before = published.count;
            const vh::LinkCounters counters_before = link.counters();
            const vh::RoundResult result = vh::run_round(*device, link);
            FUZZ_CHECK(!result.stopped);
            if (result.failure.empty()) {
                FUZZ_CHECK(published.count == published_before + 1);
                FUZZ_CHECK(result.reads == 26);
                FUZZ_CHECK(link.counters().failed_reads == counters_before.failed_reads);
            } else {
                FUZZ_CHECK(published.count == published_before);
                FUZZ_CHECK(link.counters().failed_reads == counters_before.failed_reads + 1);
            }
            FUZZ_CHECK(link.counters().reads == counters_before.reads + result.reads);
            const auto& received = slave.received();
            check_sequence(received, reads_before, received.size());
            reads_before = received.size();
        }
    }
    slave.stop();
    return 0;
}
