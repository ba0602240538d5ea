#pragma once
// The cabinet record as the host sees it: 5,445 bytes published under data
// id 5080, little-endian, no padding. The record is an exchange format, so
// the host keeps its own description of it, field by field.

#include <cstddef>
#include <cstdint>

namespace vh {

inline constexpr std::size_t kRecordSize = 5445;

enum class ElementType : uint8_t {
    kUint32,     // data id
    kFloat32,    // analog readings
    kUint16,     // raw status words
    kTimeStamp,  // seven bytes: year (16-bit), month, day, hour, minute, second
};

struct RecordField {
    const char* name;
    uint16_t offset;
    ElementType type;
    uint16_t count;  // elements; 1 for a single value
};

extern const RecordField kRecordFields[];
extern const std::size_t kRecordFieldCount;

std::size_t element_size(ElementType type);
const RecordField* find_field(const char* name);

}  // namespace vh
