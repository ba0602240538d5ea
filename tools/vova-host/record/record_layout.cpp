/*
 * Describes where each value lies in a record's bytes, and reads single words, floats and flag
 * bits out of an image by that description. One table gives every field's name, offset, type and
 * count; the tables of readings, status bits and feed-out flags refer to it by field name. Those
 * names are looked up while compiling, so a misspelt name or an element out of range stops the
 * build instead of showing a wrong value. At run time the accessors only do arithmetic on a
 * position, an index and an offset, and leave the range checks to their callers.
 */
#include "record/record_layout.h"

#include <cstring>
#include <type_traits>

namespace vh {

namespace {
constexpr ElementType U32 = ElementType::kUint32;
constexpr ElementType F32 = ElementType::kFloat32;
constexpr ElementType U16 = ElementType::kUint16;
constexpr ElementType STAMP = ElementType::kTimeStamp;
}  // namespace

// The fields lie back to back: each offset is the one before plus count times element size.
// reg100_values starts at 4 and holds 32 floats, so reg140_values starts at 4 + 32 * 4 = 132;
// time_stamp, 7 bytes at 5438, ends the record at 5445. A changed count or type therefore moves
// every offset after it. The order is that of the bytes, not of the register numbers:
// reg1564_values comes before reg700_values.
constexpr RecordField kRecordFields[] = {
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
const std::size_t kRecordFieldCount = sizeof kRecordFields / sizeof kRecordFields[0];

namespace {

// Stands in for std::strcmp, which cannot be called in a constant expression.
constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // Equal only when both texts ended together: "line1_status" against "line1_status1" stops with
    // '\0' against '1', which is false.
    return *a == *b;
}

// The field named `name`, or none (compile-time look-up for the tables below).
constexpr const RecordField* field_named(const char* name) {
    for (const RecordField& field : kRecordFields)
        if (same_text(field.name, name)) return &field;
    // The checks below test for this null, so an unknown name fails their static_assert.
    return nullptr;
}

// True when every entry names a field of the given type and stays inside it. Used only in
// static_asserts, so it costs nothing at run time.
template <typename Entry, std::size_t N>
constexpr bool all_in_record(const Entry (&entries)[N], ElementType type) {
    for (const Entry& entry : entries) {
        const RecordField* field = field_named(entry.field);
        if (field == nullptr || field->type != type) return false;
        // Reading has an index and the other entry type a bit. With a plain `if`, both branches
        // would be compiled for both types and the missing member would be an error.
        if constexpr (std::is_same<Entry, Reading>::value) {
            if (entry.index >= field->count) return false;
        } else {
            // A status bit is given without a word index, so the field must be a single word; the
            // nine-word feed-out fields are refused here.
            if (field->count != 1 || entry.bit > 15) return false;
        }
    }
    return true;
}

}  // namespace

// The monitoring unit's register map for the fixed block (registers 100 to
// 143) as far as the views use it.
constexpr Reading kReadings[] = {
    {"in_voltage_a", "Input", "Phase A voltage", "reg100_values", 3, "V", 1},
    {"in_voltage_b", "Input", "Phase B voltage", "reg100_values", 4, "V", 1},
    {"in_voltage_c", "Input", "Phase C voltage", "reg100_values", 5, "V", 1},
    {"in_voltage_ab", "Input", "Line voltage A-B", "reg100_values", 6, "V", 1},
    {"in_voltage_bc", "Input", "Line voltage B-C", "reg100_values", 7, "V", 1},
    {"in_voltage_ca", "Input", "Line voltage C-A", "reg100_values", 8, "V", 1},
    {"in_current_a", "Input", "Phase A current", "reg100_values", 9, "A", 1},
    {"in_current_b", "Input", "Phase B current", "reg100_values", 10, "A", 1},
    {"in_current_c", "Input", "Phase C current", "reg100_values", 11, "A", 1},
    {"in_current_n", "Input", "Neutral current", "reg100_values", 12, "A", 1},
    {"in_voltage_ne", "Input", "Neutral-earth voltage", "reg100_values", 13, "V", 1},
    {"in_frequency", "Input", "Frequency", "reg100_values", 18, "Hz", 2},
    {"in_power_a", "Input", "Phase A power", "reg100_values", 14, "kW", 1},
    {"in_power_b", "Input", "Phase B power", "reg100_values", 15, "kW", 1},
    {"in_power_c", "Input", "Phase C power", "reg100_values", 16, "kW", 1},
    {"in_power", "Input", "Active power", "reg100_values", 17, "kW", 1},
    {"in_pf_a", "Input", "Phase A power factor", "reg100_values", 0, "", 3},
    {"in_pf_b", "Input", "Phase B power factor", "reg100_values", 1, "", 3},
    {"in_pf_c", "Input", "Phase C power factor", "reg100_values", 2, "", 3},
    {"in_unbalance", "Input", "Unbalance", "reg100_values", 22, "", 3},
    {"l1_voltage_a", "Line 1", "Phase A voltage", "reg100_values", 19, "V", 1},
    {"l1_voltage_b", "Line 1", "Phase B voltage", "reg100_values", 20, "V", 1},
    {"l1_voltage_c", "Line 1", "Phase C voltage", "reg100_values", 21, "V", 1},
    {"l1_current_a", "Line 1", "Phase A current", "reg100_values", 26, "A", 1},
    {"l1_current_b", "Line 1", "Phase B current", "reg100_values", 27, "A", 1},
    {"l1_current_c", "Line 1", "Phase C current", "reg100_values", 28, "A", 1},
    {"l2_voltage_a", "Line 2", "Phase A voltage", "reg100_values", 23, "V", 1},
    {"l2_voltage_b", "Line 2", "Phase B voltage", "reg100_values", 24, "V", 1},
    {"l2_voltage_c", "Line 2", "Phase C voltage", "reg100_values", 25, "V", 1},
    {"l2_current_a", "Line 2", "Phase A current", "reg100_values", 29, "A", 1},
    {"l2_current_b", "Line 2", "Phase B current", "reg100_values", 30, "A", 1},
    {"l2_current_c", "Line 2", "Phase C current", "reg100_values", 31, "A", 1},
    {"energy_imported", "Energy", "Imported energy", "reg140_values", 0, "kWh", 1},
    {"energy_net", "Energy", "Net energy", "reg140_values", 1, "kWh", 1},
};
// Rows need not follow the element order: the power factors, elements 0 to 2, stand after the
// powers, elements 14 to 17. The count follows the table when a row is added.
const std::size_t kReadingCount = sizeof kReadings / sizeof kReadings[0];
static_assert(all_in_record(kReadings, ElementType::kFloat32),
              "every reading names an analog field and one of its elements");

constexpr StateReading kStateReadings[] = {
    {"Switches", "Line 1 input switch", "switch_status", 2, "open", "closed", true},
    {"Switches", "Line 2 input switch", "switch_status", 3, "open", "closed", true},
    {"Switches", "Group 1 switch (bit 14)", "switch_status", 14, "tripped", "closed", true},
    {"Switches", "Group 1 switch (bit 15)", "switch_status", 15, "tripped", "closed", true},
    {"Surge protection", "Section 1", "switch_status", 4, "fault", "ok", true},
    {"Surge protection", "Section 2", "switch_status", 5, "fault", "ok", true},
    {"Environment", "Temperature", "env_status", 0, "above limit", "normal", true},
    {"Communication", "Input monitoring", "comm_fail_status", 0, "failed", "ok", true},
    {"Communication", "Input unit 1", "comm_fail_status", 1, "failed", "ok", true},
    {"Communication", "Input unit 2", "comm_fail_status", 2, "failed", "ok", true},
    {"Communication", "Feed-out monitoring", "output_comm_fail_status", 0, "failed", "ok", true},
    {"Communication", "Feed-out unit 1", "output_comm_fail_status", 1, "failed", "ok", true},
    {"Communication", "Feed-out unit 2", "output_comm_fail_status", 2, "failed", "ok", true},
    {"Communication", "Feed-out unit 3", "output_comm_fail_status", 3, "failed", "ok", true},
    {"Communication", "Feed-out unit 4", "output_comm_fail_status", 4, "failed", "ok", true},
    {"Communication", "Feed-out unit 5", "output_comm_fail_status", 5, "failed", "ok", true},
    {"Communication", "Feed-out unit 6", "output_comm_fail_status", 6, "failed", "ok", true},
    {"Communication", "Remote control", "remote_comm_fail_status", 0, "failed", "ok", true},
    {"Communication", "Remote control unit 1", "remote_comm_fail_status", 1, "failed", "ok", true},
    {"Communication", "Remote control unit 2", "remote_comm_fail_status", 2, "failed", "ok", true},
};
const std::size_t kStateReadingCount = sizeof kStateReadings / sizeof kStateReadings[0];
static_assert(all_in_record(kStateReadings, ElementType::kUint16),
              "every status bit names a single status word and a bit of it");

namespace {

// Ties a flag to the field that holds its bits. The table below is indexed by the flag's numeric
// value, so its rows must keep the order of the enumeration.
struct FeedFlagField {
    FeedFlag flag;
    const char* field;
};
constexpr FeedFlagField kFeedFlagFields[] = {
    {FeedFlag::kSwitchOpen, "feed_switch_status"},
    {FeedFlag::kCurrentLowLow, "feed_current_ll_status"},
    {FeedFlag::kCurrentLow, "feed_current_l_status"},
    {FeedFlag::kCurrentHigh, "feed_current_h_status"},
    {FeedFlag::kCurrentHighHigh, "feed_current_hh_status"},
};

// Checks that row i belongs to the flag with value i and that its field has one bit for each
// position: 9 words * 16 = 144.
constexpr bool feed_flags_in_record() {
    int i = 0;
    for (const FeedFlagField& entry : kFeedFlagFields) {
        const RecordField* field = field_named(entry.field);
        if (static_cast<int>(entry.flag) != i++ || field == nullptr ||
            field->type != ElementType::kUint16 || field->count * 16 != kFeedPositions)
            return false;
    }
    // Catches a flag added to the enumeration without a row here, which the loop alone would not
    // notice.
    return i == kFeedFlagCount;
}
static_assert(feed_flags_in_record(), "one 144-bit word set per feed-out flag, in flag order");

// The flags' fields, found once at compile time so that feed_flag() does no search by name. The
// rows are written out one by one: a further flag needs an entry here too, at its own index.
constexpr const RecordField* kFeedFlagRecordFields[] = {
    field_named(kFeedFlagFields[0].field), field_named(kFeedFlagFields[1].field),
    field_named(kFeedFlagFields[2].field), field_named(kFeedFlagFields[3].field),
    field_named(kFeedFlagFields[4].field)};

// Positions 0 to 71 take their current from the first block, 72 to 143 from the second.
constexpr const RecordField* kFeedCurrentFields[] = {field_named("reg844_values"),
                                                     field_named("reg916_values")};
// (A name missing from the record makes these a compile error.)
static_assert(kFeedCurrentFields[0]->count == kFeedPositionsPerGroup &&
                  kFeedCurrentFields[1]->count == kFeedPositionsPerGroup,
              "the feed-out currents are two blocks of one group each");

}  // namespace

// Positions count from 0 through both groups, while group, branch and unit numbers count from 1.
// With 72 positions to a group, position 75 is group 2, branch 4.
int feed_group(int position) { return position / kFeedPositionsPerGroup + 1; }
int feed_branch(int position) { return position % kFeedPositionsPerGroup + 1; }
// Units are numbered on through both groups; the count does not start again at the second.
int feed_unit(int position) { return position / kFeedPositionsPerUnit + 1; }

// Written by hand: /metrics names each of a site's positions twice a scrape.
void feed_branch_name(int position, char (&name)[8]) {
    // The remainders hold the group to one digit and the branch to two, so the longest name, such
    // as "Q2F72" for position 143, takes 6 of the 8 bytes with its end.
    const int group = feed_group(position) % 10;
    const int branch = feed_branch(position) % 100;
    char* at = name;
    *at++ = 'Q';
    *at++ = static_cast<char>('0' + group);
    *at++ = 'F';
    // No leading zero: position 75 gives "Q2F4", not "Q2F04".
    if (branch >= 10) *at++ = static_cast<char>('0' + branch / 10);
    *at++ = static_cast<char>('0' + branch % 10);
    *at = '\0';
}

// Gives the field and the element in it, not the value. Position 75 is element 3 of reg916_values,
// at byte 428 + 3 * 4 = 440 of the image. The position must be from 0 to 143, since it picks the
// table entry unchecked.
ElementRef feed_current(int position) {
    return {kFeedCurrentFields[position / kFeedPositionsPerGroup],
            static_cast<uint16_t>(position % kFeedPositionsPerGroup)};
}

const char* feed_flag_field(FeedFlag flag) { return kFeedFlagFields[static_cast<int>(flag)].field; }

// Puts the word together byte by byte, low byte first, so neither the host's byte order nor the
// alignment of `image` matters. The field must be one of 16-bit words and `index` below its count;
// neither is checked.
uint16_t word_at(const unsigned char* image, const RecordField& field, unsigned index) {
    const unsigned char* p = image + field.offset + index * 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

float float_at(const unsigned char* image, const RecordField& field, unsigned index) {
    const unsigned char* p = image + field.offset + index * 4;
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would not fit.
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float value;
    // Copying the bits keeps them as they are, NaN and infinity included, where a cast would
    // convert the integer's value.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Each word holds 16 positions, the lowest in bit 0. Position 75 is word 75 / 16 = 4, bit 75 % 16
// = 11; for the open switch flag that word lies at byte 5342 + 4 * 2 = 5350.
bool feed_flag(const unsigned char* image, FeedFlag flag, int position) {
    const RecordField& field = *kFeedFlagRecordFields[static_cast<int>(flag)];
    return (word_at(image, field, static_cast<unsigned>(position / 16)) >> (position % 16) & 1) != 0;
}

// Bytes from one element to the next, in the image and not in memory: the time stamp takes 7, with
// no padding.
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
    // Reached only by a value outside the cases above; a new element type needs its size there, or
    // its elements would all be read from the same place.
    return 0;
}

// The run-time counterpart of field_named(): an exact, case-sensitive search through the table,
// null when no field has the name. The pointer leads into the static table, so it stays valid and
// is not to be freed.
const RecordField* find_field(const char* name) {
    for (std::size_t i = 0; i < kRecordFieldCount; ++i)
        if (std::strcmp(kRecordFields[i].name, name) == 0) return &kRecordFields[i];
    return nullptr;
}

}  // namespace vh
