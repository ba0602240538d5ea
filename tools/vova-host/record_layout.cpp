/*
 * Holds the record's layout as one constant table, with a lookup by field name and the byte size
 * of each element type. A caller finds a field first, then reaches element i at offset + i *
 * element_size(type). Nothing here reads a record or changes at run time.
 */
#include "record_layout.h"

#include <cstring>

namespace vh {

namespace {
constexpr ElementType U32 = ElementType::kUint32;
constexpr ElementType F32 = ElementType::kFloat32;
constexpr ElementType U16 = ElementType::kUint16;
constexpr ElementType STAMP = ElementType::kTimeStamp;
}  // namespace

// Offsets are written by hand and must stay gapless, each entry starting where the one before
// ends: reg100_values is 4 + 32 * 4 = 132, where reg140_values starts. The last ends at 5438 + 7 =
// 5445, which is kRecordSize. A changed count or type shifts every later offset.
const RecordField kRecordFields[] = {
    {"data_id", 0, U32, 1},
    {"reg100_values", 4, F32, 32},
    {"reg140_values", 132, F32, 2},
    {"reg844_values", 140, F32, 72},
    {"reg916_values", 428, F32, 72},
    {"reg1564_values", 716, F32, 72},
    {"reg1636_values", 1004, F32, 72},
    {"reg700_values", 1292, F32, 72},
    {"reg772_values", 1580, F32, 72},
    {"reg988_values", 1868, F32, 72},
    {"reg1060_values", 2156, F32, 72},
    {"reg1132_values", 2444, F32, 72},
    {"reg1204_values", 2732, F32, 72},
    {"reg1276_values", 3020, F32, 72},
    {"reg1348_values", 3308, F32, 72},
    {"reg1420_values", 3596, F32, 72},
    {"reg1492_values", 3884, F32, 72},
    {"reg1708_values", 4172, F32, 72},
    {"reg1852_values", 4460, F32, 72},
    {"reg1996_values", 4748, F32, 72},
    {"reg2140_values", 5036, F32, 72},
    {"input_status", 5324, U16, 1},
    {"input_status1", 5326, U16, 1},
    {"line1_status", 5328, U16, 1},
    {"line1_status1", 5330, U16, 1},
    {"line2_status", 5332, U16, 1},
    {"line2_status1", 5334, U16, 1},
    {"switch_status", 5336, U16, 1},
    {"reg660_word", 5338, U16, 1},
    {"env_status", 5340, U16, 1},
    {"feed_switch_status", 5342, U16, 9},
    {"feed_current_ll_status", 5360, U16, 9},
    {"feed_current_l_status", 5378, U16, 9},
    {"feed_current_h_status", 5396, U16, 9},
    {"feed_current_hh_status", 5414, U16, 9},
    {"comm_fail_status", 5432, U16, 1},
    {"output_comm_fail_status", 5434, U16, 1},
    {"remote_comm_fail_status", 5436, U16, 1},
    {"time_stamp", 5438, STAMP, 1},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const std::size_t kRecordFieldCount = sizeof kRecordFields / sizeof kRecordFields[0];

std::size_t element_size(ElementType type) {
    switch (type) {
        case ElementType::kUint32:
        case ElementType::kFloat32:
            return 4;
        case ElementType::kUint16:
            return 2;
        case ElementType::kTimeStamp:
            return 7;
    }
    // Reached only by a value outside the enumerators; a new type needs its own case, or its size
    // comes out as 0.
    return 0;
}

// Matches the whole name, case included, and gives nullptr when there is none. The result points
// into the table, so it stays valid and is not to be freed.
const RecordField* find_field(const char* name) {
    for (std::size_t i = 0; i < kRecordFieldCount; ++i)
        if (std::strcmp(kRecordFields[i].name, name) == 0) return &kRecordFields[i];
    return nullptr;
}

}  // namespace vh
