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
// pieces: a record's text is about 26 KiB, most of it short values. Each
// piece asks for room once and is then laid out in place.
class ChunkedText {
public:
    // The room one element asks for with what comes before it: ",\n    ",
    // then a quoted time stamp (at most 27 bytes) or a decimal, which is
    // laid out in 32 bytes of room (at most "-123456789000000.0" of them
    // count).
    static constexpr std::size_t kElementRoom = 6 + 32;

    explicit ChunkedText(std::ostream& out) : out_(out) {}
    ~ChunkedText() { flush(); }
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;

    // Where up to `length` bytes may be written; `done` takes the end.
    char* room(std::size_t length) {
        if (used_ + length > sizeof buffer_) flush();
        return buffer_ + used_;
    }
    void done(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

    void append(const char* text, std::size_t length) {
        char* put = room(length);
        std::memcpy(put, text, length);
        done(put + length);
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

char* put_decimal(float value, char* put, bool& whole);

// One element as the JSON writer writes its value: the double of the
// shortest decimal as printf's "%.15g" does, with ".0" added when that
// reads as an integer. Returns the end of what it wrote.
char* put_element(const RecordField& field, const unsigned char* p, char* put) {
    switch (field.type) {
        case ElementType::kUint32:
            return std::to_chars(put, put + 10, le32(p)).ptr;
        case ElementType::kUint16:
            return std::to_chars(put, put + 5, le16(p)).ptr;
        case ElementType::kTimeStamp: {
            const std::string text = '"' + time_stamp_text(p) + '"';
            std::memcpy(put, text.data(), text.size());
            return put + text.size();
        }
        case ElementType::kFloat32: {
            const float value = le_float(p);
            if (!std::isfinite(value)) {
                const char* const text = std::isnan(value) ? "\"nan\"" : (value > 0 ? "\"inf\"" : "\"-inf\"");
                const std::size_t length = std::strlen(text);
                std::memcpy(put, text, length);
                return put + length;
            }
            bool whole = false;
            put = put_decimal(value, put, whole);
            if (whole) {
                std::memcpy(put, ".0", 2);
                put += 2;
            }
            return put;
        }
    }
    return put;
}

}  // namespace

namespace {

// The shortest decimal (up to 9 significant digits) that reads back as
// `value`, as std::to_chars writes it in scientific form: "-d.ddde+XX".
// Returns the end of the text.
char* shortest_scientific(float value, char* text, char* last) {
    // The shortest digits that read back (std::to_chars) are the nearest
    // decimal of their length wherever the neighbours of `value` lie at
    // equal distances on both sides, which is everywhere but at a power of
    // two (a significand field of zero) above the smallest normal one: it
    // was checked for every such single-precision number.
    char* end = std::to_chars(text, last, value, std::chars_format::scientific).ptr;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7fffffu) != 0 || (bits >> 23 & 0xffu) < 2) return end;
    // Just above a power of two the neighbour below is nearer than the one
    // above, so a decimal that reads back need not be the nearest one of
    // its length. The digits of the shortest tell how many to try first,
    // then one more, as printf's %.*g would need.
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

// The shortest decimal of `value` as printf's "%.15g" writes its double,
// at `put`, which must have room for 32 bytes (what is written past the
// end is left as scratch). Returns the end of the text; `whole` tells
// whether it reads as an integer (no point, no exponent).
char* put_decimal(float value, char* put, bool& whole) {
    char text[32];
    const char* const end = shortest_scientific(value, text, text + sizeof text);
    const char* at = text;
    if (*at == '-') *put++ = *at++;
    // "d" or "d.ddd", then "e+XX" or "e-XX": a single-precision number's
    // powers of ten (-45 to 38) take two digits.
    const char* const exponent = end - 4;
    int power = (exponent[2] - '0') * 10 + (exponent[3] - '0');
    if (exponent[1] == '-') power = -power;
    // The digits: the first, then up to eight after the point, less the
    // zeros that end them (the printf form leaves those out). They are
    // moved in blocks of a fixed size, eight digits or sixteen zeros, of
    // which only `tail` or so many count.
    const char* const more = at + 2;
    const char* more_end = exponent;
    while (more_end > more && more_end[-1] == '0') --more_end;
    const int tail = more_end > more ? static_cast<int>(more_end - more) : 0;
    whole = false;
    *put++ = at[0];
    if (power < -4 || power >= 15) {
        // d.ddde+XX, as the shortest form has it.
        if (tail > 0) {
            *put++ = '.';
            std::memcpy(put, more, 8);
            put += tail;
        }
        std::memcpy(put, exponent, 4);
        return put + 4;
    }
    if (power < 0) {
        // "0." and -power-1 zeros before the digits.
        put[-1] = '0';
        std::memcpy(put, ".0000", 4);
        put += -power;
        *put++ = at[0];
        std::memcpy(put, more, 8);
        return put + tail;
    }
    // As many digits as the power of ten asks for before the point and the
    // rest after it, or zeros up to the point.
    if (tail > power) {
        std::memcpy(put, more, 8);
        put += power;
        *put++ = '.';
        std::memcpy(put, more + power, 8);
        return put + tail - power;
    }
    std::memcpy(put, more, 8);
    put += tail;
    std::memset(put, '0', 16);
    whole = true;
    return put + power - tail;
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
    bool whole = false;
    return static_cast<std::size_t>(put_decimal(value, out, whole) - out);
}

std::string time_stamp_text(const unsigned char* stamp) {
    char text[kTimeStampRoom];
    put_time_stamp(stamp, text);
    return text;
}

void put_time_stamp(const unsigned char* stamp, char (&text)[kTimeStampRoom]) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{le16(stamp)},
                  unsigned{stamp[2]}, unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]},
                  unsigned{stamp[6]});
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
            char* const put = out.room(ChunkedText::kElementRoom);
            out.done(put_element(field, p, put));
            continue;
        }
        out.append("\n  [", 4);
        const std::size_t stride = element_size(field.type);
        for (unsigned i = 0; i < field.count; ++i, p += stride) {
            char* put = out.room(ChunkedText::kElementRoom);
            if (i == 0) {
                std::memcpy(put, "\n    ", 5);
                put += 5;
            } else {
                std::memcpy(put, ",\n    ", 6);
                put += 6;
            }
            out.done(put_element(field, p, put));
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
