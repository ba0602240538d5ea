// Fuzzes one device's polling and cache input: a mix of RefreshStatus,
// answers of any register count and content, cache images of any length, and
// the host's analog values to report.
//
// Two devices take the same operations. Each answer gives both the same
// words up to its count and complementary words beyond it, so any decoded
// value that depends on a word past the count makes the two records differ.
// After every operation the rules of the polling sequence and of the cache
// restore are checked against a table of the 26 reads written out here, and
// each completed round against the analog values the host listed.
//
// Input: a sequence of operations, each starting with one byte `op`:
//   op % 4 == 0  RefreshStatus; but op == 4 (one value of the 64: a host sets
//                  its lists rarely, and refreshes start rounds over as often
//                  as before): the host's analog values, for both devices:
//                  one byte m: bit i (0-3) lists name i of kAnalogNames,
//                  bit 4 + i gives it a value (4 bytes follow, a float's bits,
//                  low first); one byte r: bit i, the host asks for a report
//                  of name i's value; bit 4, its batch check asks for one
//   op % 4 == 1  answer through process_payload      count: 1 byte, 255 = u32 follows
//   op % 4 == 2  answer through deliver_registers    count as above
//                  op & 4: the words follow in the input (2 bytes each, low first);
//                  else one byte s follows and the words are made from it
//   op % 4 == 3  LoadFromCache                       len: 2 bytes, signed, low first;
//                  the image bytes follow (missing bytes are made up);
//                  op & 4: through the std::string overload

// The target's own code, and the library code it instantiates, is left out
// of the coverage feedback: its branches and comparisons (the checks, the
// input's decoding, the host's lists) tell the fuzzer nothing about the
// plugin, whose own code is traced, and tracing them cost a fifth of the time.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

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
static_assert(kBufferWords == host::kMaxRegisters, "the master's answer buffer");

// Names the host may list: short and long (past the string's own buffer),
// and the empty name.
const char* const kAnalogNames[4] = {"Ua", "", "Ic", "total_active_power_kw"};

// The record is compared a few times per round. Its bounds are the type's
// own, so the sanitizers' checks of the comparison (the address checks of
// memcmp walk the shadow of both ranges, the pointer checks keep the loop
// from using vector instructions) cost more than the comparison and tell
// nothing.
#define NO_CHECKS __attribute__((no_sanitize("address", "undefined")))

NO_CHECKS bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t from,
                          std::size_t to) {
    uint64_t differ = 0;
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    for (; i < to; ++i) differ |= static_cast<uint64_t>(a[i] ^ b[i]);
    return differ == 0;
}

bool same_float(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The analog values the host holds: the names it lists (of kAnalogNames) and
// the names it has a value for. Each round reports the listed names with a
// value, in the list's order, each asked of CheckAOReport then CheckThreshold.
struct AnalogSetup {
    struct Value {
        const char* name;
        float value;
        bool report;  // the host's answer to CheckAOReport
    };
    uint8_t listed = 0;  // bit i: kAnalogNames[i] listed
    uint8_t valued = 0;  // bit i: kAnalogNames[i] has values[i]
    float values[4] = {};
    Value reported[4];
    std::size_t count = 0;
    bool report_batch = false;  // the host's answer to DoBatchCheckThreshold
};

class Recorder : public host::DeviceObserver {
public:
    int sends = 0;
    int saves = 0;
    unsigned char last_sent[kRecordBytes];
    const AnalogSetup* analog = nullptr;
    std::size_t analog_done = 0;  // analog values checked this round
    bool analog_asked = false;    // CheckAOReport came for the next one

    void on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                    bool) override {
        FUZZ_CHECK(data_id == kDataId);
        FUZZ_CHECK(len == kRecordBytes);
        FUZZ_CHECK(data != nullptr);
        // Checked copy: the plugin's pointer must hold that many bytes.
        std::memcpy(last_sent, data, len);
        ++sends;
    }
    void on_save_history(QRXVDevice&, const unsigned char* data, unsigned int len) override {
        FUZZ_CHECK(len == kRecordBytes);
        FUZZ_CHECK(data != nullptr);
        ++saves;
    }
    bool on_check_ao_report(QRXVDevice&, const std::string& name, float value) override {
        FUZZ_CHECK(!analog_asked && analog_done < analog->count);
        const AnalogSetup::Value& next = analog->reported[analog_done];
        FUZZ_CHECK(name == next.name && same_float(value, next.value));
        analog_asked = true;
        return next.report;
    }
    void on_check_threshold(QRXVDevice&, const std::string& name, const std::string& unit,
                            const float& value, int kind) override {
        FUZZ_CHECK(analog_asked && analog_done < analog->count);
        const AnalogSetup::Value& next = analog->reported[analog_done];
        FUZZ_CHECK(name == next.name && same_float(value, next.value));
        FUZZ_CHECK(unit.empty() && kind == 1);
        analog_asked = false;
        ++analog_done;
    }
    bool on_batch_check_threshold(QRXVDevice&, const std::vector<rule_value>& values) override {
        FUZZ_CHECK(values.empty());  // the host listed no rule values
        return analog->report_batch;
    }
};

// One device and the record it was last seen holding. The twins live for the
// run; each input gets new devices.
//
// Most operations must leave the record alone, and comparing all of it after
// each of them would cost more than the operations. The record is compared
// with the kept copy where it may next change (before an answer that fits or
// an image that is taken) and at the end of the input instead: a write where
// none belongs is still there at the next comparison, since only the
// operations that change the record write it.
struct Twin {
    Recorder log;
    host::DevicePtr device;
    unsigned char kept[kRecordBytes];  // the record as the last change left it
    bool changed = false;              // the last operation changed the record

    void start(const AnalogSetup& analog) {
        device = fuzz::plugin().make_device();
        host::set_observer(*device, &log);
        log.sends = log.saves = 0;
        log.analog = &analog;
        log.analog_done = 0;
        log.analog_asked = false;
        std::memcpy(kept, record(), kRecordBytes);
    }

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
    // Nothing wrote the record since the last change.
    void check_unchanged() { FUZZ_CHECK(same_bytes(kept, record(), 0, kRecordBytes)); }
    // The record changed as checked: what it holds now is what later
    // operations are checked against.
    void keep() {
        std::memcpy(kept, record(), kRecordBytes);
        changed = true;
    }
};

// What a device holds before an operation, for checking what it changed
// (the record itself is the twin's kept copy).
struct Before {
    int poll_step;
    bool data_ready;
    int sends;
    int saves;

    explicit Before(Twin& t)
        : poll_step(t.device->poll_step_),
          data_ready(t.device->data_ready_),
          sends(t.log.sends),
          saves(t.log.saves) {
        t.changed = false;
    }
};

// A completed round published the record once and stored it once, and asked
// the host about each analog value listed with a value.
void check_round_completed(Twin& t, const Before& before) {
    FUZZ_CHECK(t.log.sends == before.sends + 1);
    FUZZ_CHECK(t.log.saves == before.saves + 1);
    FUZZ_CHECK(t.device->data_ready_);
    FUZZ_CHECK(same_bytes(t.log.last_sent, t.record(), 0, kRecordBytes));
    const AnalogSetup& analog = *t.log.analog;
    FUZZ_CHECK(t.log.analog_done == analog.count && !t.log.analog_asked);
    bool report = analog.report_batch;
    for (std::size_t i = 0; i < analog.count; ++i) report = report || analog.reported[i].report;
    FUZZ_CHECK(t.device->need_report_ == report);
    t.log.analog_done = 0;
    t.keep();
}

// The record too, checked by the next check_unchanged.
void check_untouched(Twin& t, const Before& before) {
    FUZZ_CHECK(t.device->poll_step_ == before.poll_step);
    FUZZ_CHECK(t.device->data_ready_ == before.data_ready);
    FUZZ_CHECK(t.log.sends == before.sends);
    FUZZ_CHECK(t.log.saves == before.saves);
    FUZZ_CHECK(t.log.analog_done == 0);
    FUZZ_CHECK(t.no_read_pending());
}

void refresh(Twin& t) {
    const Before before(t);
    FUZZ_CHECK(t.device->RefreshStatus() == 1);
    FUZZ_CHECK(t.device->poll_step_ == 1);
    FUZZ_CHECK(t.read_pending(fuzz::kRoundReads[0]));
    FUZZ_CHECK(t.log.sends == before.sends);
}

// The host lists the names and holds the values; nothing of the record changes.
void set_analog(Twin& t, const AnalogSetup& analog) {
    const Before before(t);
    t.device->ao_names_.clear();
    t.device->ao_values_.clear();
    for (unsigned i = 0; i < 4; ++i) {
        if (analog.listed & (1u << i)) t.device->ao_names_.push_back(kAnalogNames[i]);
        if (analog.valued & (1u << i)) t.device->ao_values_[kAnalogNames[i]] = analog.values[i];
    }
    check_untouched(t, before);
}

// Words past the answer's count: every bit differs between the two devices.
// Made once for the run.
struct Poison {
    uint16_t words[2][kBufferWords];
    Poison() {
        for (unsigned i = 0; i < kBufferWords; ++i) {
            words[0][i] = static_cast<uint16_t>(0xA5C3u ^ (i * 0x9E37u));
            words[1][i] = static_cast<uint16_t>(~words[0][i]);
        }
    }
};

// The master's answer buffer: the answer's words up to `given`, the poison
// after them. The buffer holds kBufferWords (the host's kMaxRegisters,
// checked where it is declared); two copies, whose ranges AddressSanitizer
// checks once each.
void fill_registers(Twin& t, bool complement, const uint16_t* words, unsigned given) {
    static const Poison poison;
    const uint16_t* after = poison.words[complement ? 1 : 0];
    uint16_t* regs = t.device->resp_regs_;
    std::memcpy(regs, words, given * sizeof *regs);
    std::memcpy(regs + given, after + given, (kBufferWords - given) * sizeof *regs);
}

void answer(Twin& t, bool complement, bool through_deliver, uint32_t count,
            const uint16_t (&words)[kBufferWords]) {
    const unsigned given = count < kBufferWords ? count : kBufferWords;
    // The master copies the words itself.
    fill_registers(t, complement, words, through_deliver ? 0 : given);

    const Before before(t);
    const int step = before.poll_step;
    // The master hands over no more than its buffer holds.
    const unsigned delivered = through_deliver ? given : count;
    const bool fits = step >= 1 && step <= 26 &&
                      delivered == static_cast<unsigned>(fuzz::kRoundReads[step - 1].count);
    if (fits) t.check_unchanged();
    int result = 0;
    if (through_deliver)
        result = host::deliver_registers(*t.device, words, count);
    else
        result = t.device->process_payload(SPModbus::HOLDING_REGISTER, count);
    if (!fits) {
        FUZZ_CHECK(result == 1);
        check_untouched(t, before);
        return;
    }
    // Decoding writes the data, never the data id or the time stamp.
    FUZZ_CHECK(same_bytes(t.kept, t.record(), 0, 4));
    if (step < 26) {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(t.device->poll_step_ == step + 1);
        FUZZ_CHECK(t.read_pending(fuzz::kRoundReads[step]));
        FUZZ_CHECK(same_bytes(t.kept, t.record(), kStampOffset, kRecordBytes));
        FUZZ_CHECK(t.log.sends == before.sends);
        FUZZ_CHECK(t.log.analog_done == 0);
        t.keep();
    } else {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(t.device->poll_step_ == 26);
        FUZZ_CHECK(t.no_read_pending());
        check_round_completed(t, before);
    }
}

void load(Twin& t, bool as_string, int len, const std::vector<unsigned char>& image) {
    const Before before(t);
    // The string overload hands over the string's own length.
    const int given = as_string ? static_cast<int>(image.size()) : len;
    if (given == static_cast<int>(kRecordBytes)) t.check_unchanged();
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
    if (given != static_cast<int>(kRecordBytes)) {
        FUZZ_CHECK(result == 0);
        check_untouched(t, before);
        return;
    }
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(same_bytes(image.data(), t.record(), 0, kStampOffset));
    FUZZ_CHECK(t.device->poll_step_ == before.poll_step);
    FUZZ_CHECK(t.no_read_pending());
    check_round_completed(t, before);
}

void fill_words(fuzz::ByteReader& in, bool from_input, unsigned n, uint16_t (&words)[kBufferWords]) {
    if (from_input) {
        for (unsigned i = 0; i < n; ++i) words[i] = in.word();
        return;
    }
    const unsigned s = in.byte();
    for (unsigned i = 0, shift = 0; i < n; ++i, shift = shift == 8 ? 0 : shift + 1)
        words[i] = static_cast<uint16_t>((s * 0x0101u) ^ (i * 0x3F1Du) ^ (s << shift));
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

// The analog setup from the input (see the top of the file).
void read_analog(fuzz::ByteReader& in, AnalogSetup& analog) {
    const uint8_t m = in.byte();
    analog.listed = m & 0x0F;
    analog.valued = static_cast<uint8_t>(m >> 4);
    for (unsigned i = 0; i < 4; ++i) {
        analog.values[i] = 0.0f;
        if (!(analog.valued & (1u << i))) continue;
        const uint32_t bits = in.u32();
        std::memcpy(&analog.values[i], &bits, sizeof bits);
    }
    const uint8_t r = in.byte();
    analog.report_batch = (r & 0x10) != 0;
    analog.count = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (analog.listed & analog.valued & (1u << i))
            analog.reported[analog.count++] = {kAnalogNames[i], analog.values[i], (r & (1u << i)) != 0};
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ANSWER_SEQUENCES_ASAN 1
#endif
#endif

#if defined(ANSWER_SEQUENCES_ASAN)
// Freed memory stays poisoned, so that a use after free is caught, until the
// frees since exceed the quarantine. The default (256 MB) spreads each input's
// buffers over ever new memory, and the page faults and cache misses of that
// took most of the time. One input frees at most about 24 MB (some 1,800 cache
// images of 5,445 bytes, each for two devices), so 64 MB still catches any use
// after free within an input; no memory is kept from one input to the next.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::ByteReader in(data, size);
    // Set up once for the run (the record buffers are large); the devices are new each input.
    static Twin a, b;
    AnalogSetup analog;
    a.start(analog);
    b.start(analog);
    uint16_t words[kBufferWords] = {};

    while (!in.empty()) {
        const uint8_t op = in.byte();
        const bool flag = (op & 4) != 0;
        switch (op % 4) {
            case 0:
                if (op == 4) {
                    read_analog(in, analog);
                    set_analog(a, analog);
                    set_analog(b, analog);
                } else {
                    refresh(a);
                    refresh(b);
                }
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
        // Nothing past an answer's count reaches the record (unchanged
        // records are each the same as before, so the same as each other).
        FUZZ_CHECK(a.device->poll_step_ == b.device->poll_step_);
        FUZZ_CHECK(a.changed == b.changed);
        if (a.changed) FUZZ_CHECK(same_bytes(a.kept, b.kept, 0, kStampOffset));
        FUZZ_CHECK(a.log.sends == b.log.sends);
    }
    a.check_unchanged();
    b.check_unchanged();
    a.device.reset();
    b.device.reset();
    return 0;
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
