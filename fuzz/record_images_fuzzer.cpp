// Fuzzes `vova-host decode` on record images of any bytes and any length.
//
// An input that is not one record long must be refused with the command's
// one-line reason and nothing written. A record-long image must come out
// as strict JSON (read here in one pass, without a tree of values) that
// holds every field of the record by name, once, each value equal to what
// its bytes say: integers as they stand, analog values as
// decimals that read back as the same single-precision number (or "nan",
// "inf", "-inf"), the time stamp as its six numbers. The expected values are
// read from the bytes here, not by the host's decoder.
//
// Input: the bytes of a record file. Each input is also repeated to a
// record's length and decoded, so that every input exercises the decoder.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "record/decode_command.h"
#include "fuzz_support.h"
#include "json_file.h"
#include "record/record_layout.h"

namespace {

constexpr std::size_t kRecordBytes = 5445;
const char* const kOrigin = "fuzzed.rec";

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What the decoder writes, gathered in one string kept for the whole run:
// once it has grown to a record's text, no input allocates for it.
class TextBuffer : public std::streambuf {
public:
    std::string text;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

// A stream on that buffer, emptied for each decode.
std::ostream& decoder_output() {
    static TextBuffer buffer;
    static std::ostream out(&buffer);
    buffer.text.clear();
    out.clear();
    return out;
}

// The decoded text read as strict JSON (RFC 8259) in one pass, without a
// tree of values: each value is checked against the record's bytes where
// the reading finds it. None of this reading and checking is traced for
// the fuzzer (FUZZ_NO_COVERAGE): it runs over every value of a record and
// tells nothing about the decoder's code. Nor is each character's access
// checked by the sanitizers (FUZZ_UNCHECKED): the reader keeps to the text
// by its own tests. Strings may hold no escapes (no field's value needs
// one) and no control characters.
class JsonText {
public:
    explicit JsonText(const std::string& text)
        : at_(text.data()), end_(text.data() + text.size()) {}

    FUZZ_NO_COVERAGE FUZZ_UNCHECKED void space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\t' || *at_ == '\r')) ++at_;
    }
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED bool next_is(char c) {
        space();
        return at_ < end_ && *at_ == c;
    }
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED void expect(char c) {
        FUZZ_CHECK(next_is(c));
        ++at_;
    }
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED bool at_end() {
        space();
        return at_ == end_;
    }

    FUZZ_NO_COVERAGE FUZZ_UNCHECKED std::string_view string() {
        expect('"');
        const char* const start = at_;
        while (at_ < end_ && *at_ != '"') {
            FUZZ_CHECK(*at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20);
            ++at_;
        }
        FUZZ_CHECK(at_ < end_);
        return std::string_view(start, static_cast<std::size_t>(at_++ - start));
    }

    // A number as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED std::string_view number() {
        space();
        const char* const start = at_;
        if (at_ < end_ && *at_ == '-') ++at_;
        FUZZ_CHECK(at_ < end_ && is_digit(*at_));
        if (*at_ == '0')
            ++at_;
        else
            digits();
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            FUZZ_CHECK(digits() > 0);
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            FUZZ_CHECK(digits() > 0);
        }
        return std::string_view(start, static_cast<std::size_t>(at_ - start));
    }

private:
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    FUZZ_NO_COVERAGE FUZZ_UNCHECKED int digits() {
        int n = 0;
        for (; at_ < end_ && is_digit(*at_); ++at_) ++n;
        return n;
    }

    const char* at_;
    const char* end_;
};

FUZZ_NO_COVERAGE FUZZ_UNCHECKED uint64_t whole_number(std::string_view text) {
    FUZZ_CHECK(text.find_first_of(".eE-") == std::string_view::npos);
    uint64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    FUZZ_CHECK(read.ec == std::errc() && read.ptr == text.data() + text.size());
    return value;
}

FUZZ_NO_COVERAGE FUZZ_UNCHECKED void check_float(JsonText& text, const unsigned char* p) {
    const uint32_t bits = le32(p);
    float expected;
    std::memcpy(&expected, &bits, sizeof expected);
    if (std::isnan(expected)) {
        FUZZ_CHECK(text.string() == "nan");
    } else if (std::isinf(expected)) {
        FUZZ_CHECK(text.string() == (expected > 0 ? "inf" : "-inf"));
    } else {
        // Read as the tools' JSON reader reads a number (a double), then
        // taken as single precision.
        const std::string_view number = text.number();
        double value = 0;
        const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
        FUZZ_CHECK(read.ec == std::errc() && read.ptr == number.data() + number.size());
        const auto back = static_cast<float>(value);
        uint32_t back_bits;
        std::memcpy(&back_bits, &back, sizeof back_bits);
        FUZZ_CHECK(back_bits == bits);  // the same number, the sign of a zero included
    }
}

void check_stamp(JsonText& json, const unsigned char* p) {
    const std::string text(json.string());
    unsigned year, month, day, hour, minute, second;
    int used = 0;
    FUZZ_CHECK(std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u%n", &year, &month, &day, &hour, &minute,
                           &second, &used) == 6);
    FUZZ_CHECK(static_cast<std::size_t>(used) == text.size());
    FUZZ_CHECK(year == (p[0] | static_cast<unsigned>(p[1]) << 8));
    FUZZ_CHECK(month == p[2] && day == p[3] && hour == p[4] && minute == p[5] && second == p[6]);
}

FUZZ_NO_COVERAGE void check_element(const vh::RecordField& field, JsonText& text, const unsigned char* p) {
    switch (field.type) {
        case vh::ElementType::kUint32:
            FUZZ_CHECK(whole_number(text.number()) == le32(p));
            break;
        case vh::ElementType::kUint16:
            FUZZ_CHECK(whole_number(text.number()) == (p[0] | static_cast<unsigned>(p[1]) << 8));
            break;
        case vh::ElementType::kFloat32:
            check_float(text, p);
            break;
        case vh::ElementType::kTimeStamp:
            check_stamp(text, p);
            break;
    }
}

// The field a member names: where the member before it left off is tried
// first, since a writer keeps some order; any order is taken.
FUZZ_NO_COVERAGE std::size_t field_named(std::string_view name, std::size_t from) {
    for (std::size_t n = 0; n < vh::kRecordFieldCount; ++n) {
        const std::size_t f = (from + n) % vh::kRecordFieldCount;
        if (name == vh::kRecordFields[f].name) return f;
    }
    fuzz::fail("a member that names no field of the record", __FILE__, __LINE__);
}

FUZZ_NO_COVERAGE void check_decoded(const std::string& image) {
    std::ostream& out = decoder_output();
    vh::decode_record_image(image, kOrigin, out);
    JsonText text(static_cast<TextBuffer*>(out.rdbuf())->text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    // An object with one member for every field of the record, none twice.
    bool seen[64] = {};
    FUZZ_CHECK(vh::kRecordFieldCount <= sizeof seen);
    std::size_t members = 0;
    std::size_t f = 0;
    text.expect('{');
    while (!text.next_is('}')) {
        if (members > 0) text.expect(',');
        f = field_named(text.string(), f);
        FUZZ_CHECK(!seen[f]);
        seen[f] = true;
        ++members;
        text.expect(':');
        const vh::RecordField& field = vh::kRecordFields[f];
        const unsigned char* p = bytes + field.offset;
        if (field.count == 1) {
            check_element(field, text, p);
            continue;
        }
        text.expect('[');
        for (unsigned i = 0; i < field.count; ++i) {
            if (i > 0) text.expect(',');
            check_element(field, text, p + i * vh::element_size(field.type));
        }
        text.expect(']');
    }
    text.expect('}');
    FUZZ_CHECK(text.at_end());  // nothing after the document
    FUZZ_CHECK(members == vh::kRecordFieldCount);
}

void check_refused(const std::string& image) {
    std::ostream& out = decoder_output();
    try {
        vh::decode_record_image(image, kOrigin, out);
    } catch (const tool::InputError& e) {
        const std::string expected = std::string(kOrigin) + ": " + std::to_string(image.size()) +
                                     " bytes, but a record is 5445";
        FUZZ_CHECK(e.what() == expected);
        FUZZ_CHECK(static_cast<TextBuffer*>(out.rdbuf())->text.empty());
        return;
    }
    fuzz::fail("an image of the wrong size was decoded", __FILE__, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Kept for the run, so that their room is not allocated per input.
    static std::string input;
    static std::string image;
    input.assign(reinterpret_cast<const char*>(data), size);
    if (size == kRecordBytes) {
        check_decoded(input);
        return 0;
    }
    check_refused(input);
    if (size == 0) return 0;
    image.clear();
    while (image.size() < kRecordBytes) image.append(input, 0, kRecordBytes - image.size());
    check_decoded(image);
    return 0;
}
