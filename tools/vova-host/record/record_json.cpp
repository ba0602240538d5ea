#include "record/record_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "record/record_layout.h"

namespace vh {

namespace {

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float le_float(const unsigned char* p) {
    const uint32_t bits = le32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Json::Value element(const RecordField& field, const unsigned char* p) {
    switch (field.type) {
        case ElementType::kUint32:
            return Json::Value(static_cast<Json::UInt>(le32(p)));
        case ElementType::kFloat32: {
            const float value = le_float(p);
            if (!std::isfinite(value))
                return Json::Value(std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
            return Json::Value(shortest_decimal(value));
        }
        case ElementType::kUint16:
            return Json::Value(static_cast<Json::UInt>(le16(p)));
        case ElementType::kTimeStamp:
            return Json::Value(time_stamp_text(p));
    }
    return Json::Value();
}

// The fields in the order a JSON object of them is written in: by name,
// byte for byte (as the JSON library keeps an object's members).
std::vector<const RecordField*> fields_by_name() {
    std::vector<const RecordField*> order;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) order.push_back(&kRecordFields[f]);
    std::sort(order.begin(), order.end(),
              [](const RecordField* a, const RecordField* b) { return std::strcmp(a->name, b->name) < 0; });
    return order;
}

// Text gathered in a buffer of its own and written out in few large
// pieces: a record's text is about 26 KiB, most of it short values.
class ChunkedText {
public:
    explicit ChunkedText(std::ostream& out) : out_(out) {}
    ~ChunkedText() { flush(); }
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;

    void append(const char* text, std::size_t length) {
        if (used_ + length > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, text, length);
        used_ += length;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void flush() {
        out_.write(buffer_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    char buffer_[8192];
    std::size_t used_ = 0;
};

void append_unsigned(ChunkedText& out, unsigned long value) {
    char text[24];
    const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// One element as the JSON writer writes its value: the double of the
// shortest decimal as printf's "%.15g" does, with ".0" added when that
// reads as an integer.
void append_element(ChunkedText& out, const RecordField& field, const unsigned char* p) {
    switch (field.type) {
        case ElementType::kUint32:
            append_unsigned(out, le32(p));
            return;
        case ElementType::kUint16:
            append_unsigned(out, le16(p));
            return;
        case ElementType::kTimeStamp: {
            const std::string text = '"' + time_stamp_text(p) + '"';
            out.append(text.data(), text.size());
            return;
        }
        case ElementType::kFloat32: {
            const float value = le_float(p);
            if (!std::isfinite(value)) {
                out.append(std::isnan(value) ? "\"nan\"" : (value > 0 ? "\"inf\"" : "\"-inf\""));
                return;
            }
            char text[32];
            const std::size_t length = shortest_decimal_text(value, text);
            out.append(text, length);
            if (std::memchr(text, '.', length) == nullptr && std::memchr(text, 'e', length) == nullptr)
                out.append(".0", 2);
            return;
        }
    }
}

}  // namespace

namespace {

// The shortest decimal (up to 9 significant digits) that reads back as
// `value`, as std::to_chars writes it in scientific form: "-d.ddde+XX".
// Returns the end of the text.
char* shortest_scientific(float value, char* text, char* last) {
    // The shortest digits that read back (std::to_chars) tell how many
    // digits to try first. Rounded to that many, the value may still miss:
    // just above a power of two the neighbour below is nearer than the one
    // above, so a decimal that reads back need not be the nearest one of its
    // length. Then one more digit, as printf's %.*g would need.
    char* end = std::to_chars(text, last, value, std::chars_format::scientific).ptr;
    // The digits are what comes before the exponent, less a sign and a point.
    const auto* exponent = static_cast<const char*>(std::memchr(text, 'e', static_cast<std::size_t>(end - text)));
    const int mantissa = static_cast<int>((exponent != nullptr ? exponent : end) - text) - (text[0] == '-');
    int digits = mantissa > 1 ? mantissa - 1 : mantissa;
    for (; digits < 9; ++digits) {
        end = std::to_chars(text, last, value, std::chars_format::scientific, digits - 1).ptr;
        float back = 0;
        const auto read = std::from_chars(text, end, back);
        if (read.ec == std::errc() && read.ptr == end && back == value) return end;
    }
    return std::to_chars(text, last, value, std::chars_format::scientific, 8).ptr;
}

}  // namespace

double shortest_decimal(float value) {
    char text[32];
    char* const end = shortest_scientific(value, text, text + sizeof text);
    double result = 0;
    std::from_chars(text, end, result);
    return result;
}

std::size_t shortest_decimal_text(float value, char (&out)[32]) {
    // Laid out by blocks rather than character by character: a record has
    // over a thousand of these.
    char text[32];
    const char* const end = shortest_scientific(value, text, text + sizeof text);
    const char* at = text;
    char* put = out;
    if (*at == '-') *put++ = *at++;
    const auto* exponent = static_cast<const char*>(std::memchr(at, 'e', static_cast<std::size_t>(end - at)));
    // The digits without the point ("d" or "d.ddd") and without the zeros
    // that end them (the printf form leaves those out).
    char digits[16];
    digits[0] = at[0];
    int count = 1;
    if (exponent - at > 2) {
        count += static_cast<int>(exponent - at - 2);
        std::memcpy(digits + 1, at + 2, static_cast<std::size_t>(count - 1));
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    // The power of ten of the first digit: "e+XX", "e-XX".
    int power = 0;
    for (const char* e = exponent + 2; e < end; ++e) power = power * 10 + (*e - '0');
    if (exponent[1] == '-') power = -power;
    if (power < -4 || power >= 15) {
        // d.ddde+XX, at least two digits of exponent.
        *put++ = digits[0];
        if (count > 1) {
            *put++ = '.';
            std::memcpy(put, digits + 1, static_cast<std::size_t>(count - 1));
            put += count - 1;
        }
        *put++ = 'e';
        *put++ = power < 0 ? '-' : '+';
        const int magnitude = power < 0 ? -power : power;
        if (magnitude >= 100) *put++ = static_cast<char>('0' + magnitude / 100);
        *put++ = static_cast<char>('0' + magnitude / 10 % 10);
        *put++ = static_cast<char>('0' + magnitude % 10);
    } else if (power < 0) {
        std::memcpy(put, "0.000", static_cast<std::size_t>(1 - power));  // "0." and -power-1 zeros
        put += 1 - power;
        std::memcpy(put, digits, static_cast<std::size_t>(count));
        put += count;
    } else if (count > power + 1) {
        std::memcpy(put, digits, static_cast<std::size_t>(power + 1));
        put += power + 1;
        *put++ = '.';
        std::memcpy(put, digits + power + 1, static_cast<std::size_t>(count - power - 1));
        put += count - power - 1;
    } else {
        std::memcpy(put, digits, static_cast<std::size_t>(count));
        put += count;
        std::memset(put, '0', static_cast<std::size_t>(power + 1 - count));
        put += power + 1 - count;
    }
    return static_cast<std::size_t>(put - out);
}

std::string time_stamp_text(const unsigned char* stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{le16(stamp)},
                  unsigned{stamp[2]}, unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]},
                  unsigned{stamp[6]});
    return text;
}

void write_record_json(const unsigned char* image, std::ostream& stream) {
    static const std::vector<const RecordField*> order = fields_by_name();
    ChunkedText out(stream);
    out.append("{", 1);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        const RecordField& field = *order[f];
        const unsigned char* p = image + field.offset;
        out.append(f == 0 ? "\n  \"" : ",\n  \"");
        out.append(field.name);
        out.append("\" : ");
        if (field.count == 1) {
            append_element(out, field, p);
            continue;
        }
        out.append("\n  [", 4);
        for (unsigned i = 0; i < field.count; ++i) {
            out.append(i == 0 ? "\n    " : ",\n    ");
            append_element(out, field, p + i * element_size(field.type));
        }
        out.append("\n  ]", 4);
    }
    out.append("\n}", 2);
}

Json::Value record_to_json(const unsigned char* image) {
    Json::Value record(Json::objectValue);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        const RecordField& field = kRecordFields[f];
        const unsigned char* p = image + field.offset;
        if (field.count == 1) {
            record[field.name] = element(field, p);
            continue;
        }
        Json::Value values(Json::arrayValue);
        for (unsigned i = 0; i < field.count; ++i)
            values.append(element(field, p + i * element_size(field.type)));
        record[field.name] = values;
    }
    return record;
}

}  // namespace vh
