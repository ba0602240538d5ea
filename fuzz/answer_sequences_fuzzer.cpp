// Fuzzes one device's polling and cache input: a mix of RefreshStatus,
// answers of any register count and content, and cache images of any length.
//
// Two devices take the same operations. Each answer gives both the same
// words up to its count and complementary words beyond it, so any decoded
// value that depends on a word past the count makes the two records differ.
// After every operation the rules of the polling sequence and of the cache
// restore are checked against a table of the 26 reads written out here.
//
// Input: a sequence of operations, each starting with one byte `op`:
//   op % 4 == 0  RefreshStatus
//   op % 4 == 1  answer through process_payload      count: 1 byte, 255 = u32 follows
//   op % 4 == 2  answer through deliver_registers    count as above
//                  op & 4: the words follow in the input (2 bytes each, low first);
//                  else one byte s follows and the words are made from it
//   op % 4 == 3  LoadFromCache                       len: 2 bytes, signed, low first;
//                  the image bytes follow (missing bytes are made up);
//                  op & 4: through the std::string overload

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host_standin/device_observer.h"
#include "plugin/vova.h"

namespace {

constexpr std::size_t kRecordBytes = 5445;
constexpr std::size_t kStampOffset = 5438;  // the last seven bytes: time stamp
constexpr int kDataId = 5080;
constexpr unsigned kBufferWords = 125;

static_assert(sizeof(VOVA_Data_t) == kRecordBytes, "record image size");

class Recorder : public host::DeviceObserver {
public:
    int sends = 0;
    int saves = 0;
    std::string last_sent;

    void on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                    bool) override {
        FUZZ_CHECK(data_id == kDataId);
        FUZZ_CHECK(len == kRecordBytes);
        FUZZ_CHECK(data != nullptr);
        last_sent.assign(reinterpret_cast<const char*>(data), len);
        ++sends;
    }
    void on_save_history(QRXVDevice&, const unsigned char* data, unsigned int len) override {
        FUZZ_CHECK(len == kRecordBytes);
        FUZZ_CHECK(data != nullptr);
        ++saves;
    }
};

// Lives on the heap, like the host's devices and their observers.
struct Twin {
    Recorder log;
    host::DevicePtr device = fuzz::plugin().make_device();

    Twin() { host::set_observer(*device, &log); }

    const unsigned char* record() const {
        return reinterpret_cast<const unsigned char*>(&static_cast<const VOVA&>(*device).record());
    }
    bool no_read_pending() {
        host::ReadRequest r{};
        return !host::take_pending_read(*device, r);
    }
    bool read_pending(const rounds::Read& expected) {
        host::ReadRequest r{};
        return host::take_pending_read(*device, r) && r.start == expected.start &&
               r.count == expected.count && no_read_pending();
    }
};

// What a device holds before an operation, for checking what it changed
// (on the stack: a heap copy per operation cost more than the operation).
struct Before {
    unsigned char record[kRecordBytes];
    int poll_step;
    bool data_ready;
    int sends;
    int saves;

    explicit Before(const Twin& t)
        : poll_step(t.device->poll_step_),
          data_ready(t.device->data_ready_),
          sends(t.log.sends),
          saves(t.log.saves) {
        std::memcpy(record, t.record(), kRecordBytes);
    }
};

bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t from, std::size_t to) {
    return std::memcmp(a + from, b + from, to - from) == 0;
}
bool same_bytes(const std::string& a, const unsigned char* b, std::size_t from, std::size_t to) {
    return same_bytes(reinterpret_cast<const unsigned char*>(a.data()), b, from, to);
}

// A completed round published the record once and stored it once.
void check_round_completed(Twin& t, const Before& before) {
    FUZZ_CHECK(t.log.sends == before.sends + 1);
    FUZZ_CHECK(t.log.saves == before.saves + 1);
    FUZZ_CHECK(t.device->data_ready_);
    FUZZ_CHECK(same_bytes(t.log.last_sent, t.record(), 0, kRecordBytes));
}

void check_untouched(Twin& t, const Before& before) {
    FUZZ_CHECK(same_bytes(before.record, t.record(), 0, kRecordBytes));
    FUZZ_CHECK(t.device->poll_step_ == before.poll_step);
    FUZZ_CHECK(t.device->data_ready_ == before.data_ready);
    FUZZ_CHECK(t.log.sends == before.sends);
    FUZZ_CHECK(t.log.saves == before.saves);
    FUZZ_CHECK(t.no_read_pending());
}

void refresh(Twin& t) {
    const Before before(t);
    FUZZ_CHECK(t.device->RefreshStatus() == 1);
    FUZZ_CHECK(t.device->poll_step_ == 1);
    FUZZ_CHECK(t.read_pending(fuzz::kRoundReads[0]));
    FUZZ_CHECK(same_bytes(before.record, t.record(), 0, kRecordBytes));
    FUZZ_CHECK(t.log.sends == before.sends);
}

// Words past the answer's count: every bit differs between the two devices.
FUZZ_NO_COVERAGE uint16_t poison(unsigned i, bool complement) {
    const uint16_t p = static_cast<uint16_t>(0xA5C3u ^ (i * 0x9E37u));
    return complement ? static_cast<uint16_t>(~p) : p;
}

FUZZ_NO_COVERAGE void fill_poison(Twin& t, bool complement) {
    for (unsigned i = 0; i < kBufferWords; ++i) t.device->resp_regs_[i] = poison(i, complement);
}

void answer(Twin& t, bool complement, bool through_deliver, uint32_t count,
            const uint16_t (&words)[kBufferWords]) {
    const unsigned given = count < kBufferWords ? count : kBufferWords;
    fill_poison(t, complement);

    const Before before(t);
    int result = 0;
    unsigned delivered = count;
    if (through_deliver) {
        result = host::deliver_registers(*t.device, words, count);
        delivered = given;  // the master hands over no more than its buffer holds
    } else {
        std::memcpy(t.device->resp_regs_, words, given * sizeof words[0]);
        result = t.device->process_payload(SPModbus::HOLDING_REGISTER, count);
    }

    const int step = before.poll_step;
    const bool fits = step >= 1 && step <= 26 && delivered == static_cast<unsigned>(fuzz::kRoundReads[step - 1].count);
    if (!fits) {
        FUZZ_CHECK(result == 1);
        check_untouched(t, before);
        return;
    }
    // Decoding writes the data, never the data id or the time stamp.
    FUZZ_CHECK(same_bytes(before.record, t.record(), 0, 4));
    if (step < 26) {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(t.device->poll_step_ == step + 1);
        FUZZ_CHECK(t.read_pending(fuzz::kRoundReads[step]));
        FUZZ_CHECK(same_bytes(before.record, t.record(), kStampOffset, kRecordBytes));
        FUZZ_CHECK(t.log.sends == before.sends);
    } else {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(t.device->poll_step_ == 26);
        FUZZ_CHECK(t.no_read_pending());
        check_round_completed(t, before);
    }
}

void load(Twin& t, bool as_string, int len, const std::vector<unsigned char>& image) {
    const Before before(t);
    int result = 0;
    if (as_string) {
        const std::string text(reinterpret_cast<const char*>(image.data()), image.size());
        result = static_cast<VDeviceInterface&>(*t.device).LoadFromCache(text);
    } else {
        // Exactly len bytes on the heap, so that reading past them is caught.
        const std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n]);
        if (n > 0) std::memcpy(exact.get(), image.data(), n);
        result = t.device->LoadFromCache(exact.get(), len);
    }
    // The string overload hands over the string's own length.
    const int given = as_string ? static_cast<int>(image.size()) : len;
    if (given != static_cast<int>(kRecordBytes)) {
        FUZZ_CHECK(result == 0);
        check_untouched(t, before);
        return;
    }
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(std::memcmp(image.data(), t.record(), kStampOffset) == 0);
    FUZZ_CHECK(t.device->poll_step_ == before.poll_step);
    FUZZ_CHECK(t.no_read_pending());
    check_round_completed(t, before);
}

FUZZ_NO_COVERAGE void fill_words(fuzz::ByteReader& in, bool from_input, unsigned n, uint16_t (&words)[kBufferWords]) {
    if (from_input) {
        for (unsigned i = 0; i < n; ++i) words[i] = in.word();
        return;
    }
    const unsigned s = in.byte();
    for (unsigned i = 0; i < n; ++i)
        words[i] = static_cast<uint16_t>((s * 0x0101u) ^ (i * 0x3F1Du) ^ (s << (i % 9)));
}

// The image's bytes from the input; those missing are made up (byte i is
// i * 131 + 7, made once for the longest image).
void make_image(fuzz::ByteReader& in, std::vector<unsigned char>& image) {
    static const std::vector<unsigned char> made_up = [] {
        std::vector<unsigned char> bytes(32767);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 131u + 7u);
        return bytes;
    }();
    const std::size_t got = in.take(image.data(), image.size());
    if (got < image.size()) std::memcpy(image.data() + got, made_up.data() + got, image.size() - got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    const auto twin_a = std::make_unique<Twin>();
    const auto twin_b = std::make_unique<Twin>();
    Twin& a = *twin_a;
    Twin& b = *twin_b;
    uint16_t words[kBufferWords] = {};

    while (!in.empty()) {
        const uint8_t op = in.byte();
        const bool flag = (op & 4) != 0;
        switch (op % 4) {
            case 0:
                refresh(a);
                refresh(b);
                break;
            case 1:
            case 2: {
                uint32_t count = in.byte();
                if (count == 255) count = in.u32();
                std::memset(words, 0, sizeof words);
                fill_words(in, flag, count < kBufferWords ? count : kBufferWords, words);
                answer(a, false, op % 4 == 2, count, words);
                answer(b, true, op % 4 == 2, count, words);
                break;
            }
            default: {
                const int len = static_cast<int16_t>(in.word());
                // One buffer for the whole run: no allocation per operation.
                static std::vector<unsigned char> image;
                image.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
                make_image(in, image);
                load(a, flag, len, image);
                load(b, flag, len, image);
                break;
            }
        }
        // Nothing past an answer's count reaches the record.
        FUZZ_CHECK(a.device->poll_step_ == b.device->poll_step_);
        FUZZ_CHECK(std::memcmp(a.record(), b.record(), kStampOffset) == 0);
        FUZZ_CHECK(a.log.sends == b.log.sends);
    }
    return 0;
}
