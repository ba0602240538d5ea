// `vova-host decode` writes a record's JSON straight from its bytes, while
// its JSON lines, the MQTT messages and the live page build the same record
// as a tree of values for the JSON writer: the two texts must not drift.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_file.h"
#include "record/decode_command.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace {

std::string tree_text(const std::string& image) {
    return tool::to_json_pretty(vh::record_to_json(reinterpret_cast<const unsigned char*>(image.data())));
}

std::string direct_text(const std::string& image) {
    std::ostringstream out;
    vh::write_record_json(reinterpret_cast<const unsigned char*>(image.data()), out);
    return out.str();
}

// Every analog element of the image set to values taken in turn from `values`.
std::string with_floats(const std::vector<float>& values) {
    std::string image(vh::kRecordSize, '\x11');
    std::size_t next = 0;
    for (std::size_t f = 0; f < vh::kRecordFieldCount; ++f) {
        const vh::RecordField& field = vh::kRecordFields[f];
        if (field.type != vh::ElementType::kFloat32) continue;
        for (unsigned i = 0; i < field.count; ++i, ++next)
            std::memcpy(&image[field.offset + 4 * i], &values[next % values.size()], 4);
    }
    return image;
}

std::string random_image(unsigned seed) {
    std::mt19937 random(seed);
    std::string image(vh::kRecordSize, '\0');
    for (char& c : image) c = static_cast<char>(random() & 0xFF);
    return image;
}

// Values whose text the writer lays out in each of its ways: integers (".0"
// added), fixed and exponent notation, negative zero, denormals, the
// largest and smallest numbers, the non-numbers as words, and decimals whose
// shortest form needs nine digits.
TEST(RecordJson, DirectTextIsTheWritersText) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {
        0.0f, -0.0f, 1.0f, 100.0f, 230.5f, 0.1f, -49.95f, 1e-5f, 1e-4f, 123456789.0f,
        1e15f, 1e16f, 1e20f, -3.4028235e38f, 1.17549435e-38f, 1.4e-45f, 16777217.0f,
        0.3f, 2.7182817f, inf, -inf, std::nanf(""), 33554432.0f, 8.589973e9f, 1.00000012f};
    std::vector<std::string> images = {std::string(vh::kRecordSize, '\0'),
                                       std::string(vh::kRecordSize, '\xff'), with_floats(values)};
    for (unsigned seed = 1; seed <= 20; ++seed) images.push_back(random_image(seed));
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(direct_text(images[i]), tree_text(images[i]));
    }
}

// The decimal text is laid out from the shortest digits without going
// through a double: it must be what printf makes of that double, for
// numbers of every magnitude, sign and length of digits.
TEST(RecordJson, DecimalTextIsPrintfsOfTheDouble) {
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        float value;
        const auto pattern = static_cast<uint32_t>(bits);
        std::memcpy(&value, &pattern, sizeof value);
        if (!std::isfinite(value)) continue;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.15g", vh::shortest_decimal(value));
        char text[32];
        const std::size_t length = vh::shortest_decimal_text(value, text);
        ASSERT_EQ(std::string(text, length), expected) << "bits " << std::hex << pattern;
    }
}

// The decimal an analog value is written as, found by the rule itself:
// the fewest significant digits (1 to 9) whose correctly rounded decimal
// reads back as the value. Powers of two and their neighbours are where the
// nearest decimal of the shortest length may not read back; the rest is a
// sample of every magnitude, and a value halfway between two decimals of
// its shortest length.
TEST(RecordJson, ShortestDecimalFollowsTheRule) {
    std::vector<uint32_t> patterns = {0x4a000001u /* 2097152.25 */};
    for (uint32_t exponent = 0; exponent < 255; ++exponent)
        for (uint32_t delta = 0; delta < 4; ++delta) {
            patterns.push_back(exponent << 23 | delta);
            if (exponent > 0) patterns.push_back((exponent << 23) - 1 - delta);
        }
    for (uint64_t bits = 0; bits < 0x7F800000u; bits += 1000003) patterns.push_back(static_cast<uint32_t>(bits));
    for (const uint32_t positive : patterns)
        for (const uint32_t pattern : {positive, positive | 0x80000000u}) {
            float value;
            std::memcpy(&value, &pattern, sizeof value);
            char text[32];
            for (int digits = 1; digits <= 9; ++digits) {
                std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(value));
                if (std::strtof(text, nullptr) == value) break;
            }
            const double expected = std::strtod(text, nullptr);
            const double actual = vh::shortest_decimal(value);
            ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
                << "bits " << std::hex << pattern << ": " << actual << " for " << text;
        }
}

// The command prints that text and ends the line.
TEST(RecordJson, DecodePrintsTheTextAndALineEnd) {
    const std::string image = random_image(7);
    std::ostringstream out;
    vh::decode_record_image(image, "seven.rec", out);
    EXPECT_EQ(out.str(), tree_text(image) + "\n");
}

}  // namespace
