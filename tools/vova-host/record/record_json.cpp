#include "record/record_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

double shortest_decimal(float value) {
    // The shortest digits that read back (std::to_chars) tell how many
    // digits to try first. Rounded to that many, the value may still miss:
    // just above a power of two the neighbour below is nearer than the one
    // above, so a decimal that reads back need not be the nearest one of its
    // length. Then one more digit, as printf's %.*g would need.
    char text[32];
    char* const last = text + sizeof text;
    char* end = std::to_chars(text, last, value, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* c = text; c != end && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
    for (; digits < 9; ++digits) {
        end = std::to_chars(text, last, value, std::chars_format::scientific, digits - 1).ptr;
        float back = 0;
        const auto read = std::from_chars(text, end, back);
        if (read.ec == std::errc() && read.ptr == end && back == value) break;
    }
    if (digits >= 9) end = std::to_chars(text, last, value, std::chars_format::scientific, 8).ptr;
    double result = 0;
    std::from_chars(text, end, result);
    return result;
}

std::string time_stamp_text(const unsigned char* stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{le16(stamp)},
                  unsigned{stamp[2]}, unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]},
                  unsigned{stamp[6]});
    return text;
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
