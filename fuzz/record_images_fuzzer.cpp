// Fuzzes `vova-host decode` on record images of any bytes and any length.
//
// An input that is not one record long must be refused with the command's
// one-line reason and nothing written. A record-long image must come out
// as JSON that parses back and holds every field of the record, each value
// equal to what its bytes say: integers as they stand, analog values as
// decimals that read back as the same single-precision number (or "nan",
// "inf", "-inf"), the time stamp as its six numbers. The expected values are
// read from the bytes here, not by the host's decoder.
//
// Input: the bytes of a record file. Each input is also repeated to a
// record's length and decoded, so that every input exercises the decoder.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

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

void check_float(const Json::Value& value, const unsigned char* p) {
    const uint32_t bits = le32(p);
    float expected;
    std::memcpy(&expected, &bits, sizeof expected);
    if (std::isnan(expected)) {
        FUZZ_CHECK(value.isString() && value.asString() == "nan");
    } else if (std::isinf(expected)) {
        FUZZ_CHECK(value.isString() && value.asString() == (expected > 0 ? "inf" : "-inf"));
    } else {
        FUZZ_CHECK(value.isNumeric());
        const auto back = static_cast<float>(value.asDouble());
        uint32_t back_bits;
        std::memcpy(&back_bits, &back, sizeof back_bits);
        FUZZ_CHECK(back_bits == bits);  // the same number, the sign of a zero included
    }
}

void check_stamp(const Json::Value& value, const unsigned char* p) {
    FUZZ_CHECK(value.isString());
    const std::string text = value.asString();
    unsigned year, month, day, hour, minute, second;
    int used = 0;
    FUZZ_CHECK(std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u%n", &year, &month, &day, &hour, &minute,
                           &second, &used) == 6);
    FUZZ_CHECK(static_cast<std::size_t>(used) == text.size());
    FUZZ_CHECK(year == (p[0] | static_cast<unsigned>(p[1]) << 8));
    FUZZ_CHECK(month == p[2] && day == p[3] && hour == p[4] && minute == p[5] && second == p[6]);
}

void check_element(const vh::RecordField& field, const Json::Value& value, const unsigned char* p) {
    switch (field.type) {
        case vh::ElementType::kUint32:
            FUZZ_CHECK(value.isUInt() && value.asUInt() == le32(p));
            break;
        case vh::ElementType::kUint16:
            FUZZ_CHECK(value.isUInt() &&
                       value.asUInt() == (p[0] | static_cast<unsigned>(p[1]) << 8));
            break;
        case vh::ElementType::kFloat32:
            check_float(value, p);
            break;
        case vh::ElementType::kTimeStamp:
            check_stamp(value, p);
            break;
    }
}

void check_decoded(const std::string& image) {
    std::ostringstream out;
    vh::decode_record_image(image, kOrigin, out);
    // Strict JSON, as every reader of the tools takes it: a parse error throws.
    const Json::Value root = tool::parse_json_text(out.str(), "the decoded record");
    FUZZ_CHECK(root.isObject());
    FUZZ_CHECK(root.size() == vh::kRecordFieldCount);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    for (std::size_t f = 0; f < vh::kRecordFieldCount; ++f) {
        const vh::RecordField& field = vh::kRecordFields[f];
        FUZZ_CHECK(root.isMember(field.name));
        const Json::Value& value = root[field.name];
        const unsigned char* p = bytes + field.offset;
        if (field.count == 1) {
            check_element(field, value, p);
            continue;
        }
        FUZZ_CHECK(value.isArray() && value.size() == field.count);
        for (unsigned i = 0; i < field.count; ++i)
            check_element(field, value[i], p + i * vh::element_size(field.type));
    }
}

void check_refused(const std::string& image) {
    std::ostringstream out;
    try {
        vh::decode_record_image(image, kOrigin, out);
    } catch (const tool::InputError& e) {
        const std::string expected = std::string(kOrigin) + ": " + std::to_string(image.size()) +
                                     " bytes, but a record is 5445";
        FUZZ_CHECK(e.what() == expected);
        FUZZ_CHECK(out.str().empty());
        return;
    }
    fuzz::fail("an image of the wrong size was decoded", __FILE__, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size == kRecordBytes) {
        check_decoded(input);
        return 0;
    }
    check_refused(input);
    if (size == 0) return 0;
    std::string image;
    image.reserve(kRecordBytes);
    while (image.size() < kRecordBytes) image.append(input, 0, kRecordBytes - image.size());
    check_decoded(image);
    return 0;
}
