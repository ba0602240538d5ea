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

// ---- What the fields measure -------------------------------------------
// The record names its analog blocks by their first register; what each
// element measures is the monitoring unit's register map, kept here beside
// the fields so that every view of a record (the live page, its trend)
// names and scales them alike. The simulated cabinet fills the same map.

// One analog reading: element `index` of field `field`.
struct Reading {
    const char* key;      // stable name for programs: "in_current_a"
    const char* section;  // "Input", "Line 1", "Line 2", "Energy"
    const char* label;    // for people: "Phase A current"
    const char* field;
    uint16_t index;
    const char* unit;  // "V", "A", "Hz", "kW", "kWh", "" (a ratio)
    uint8_t decimals;  // what the register's scale resolves: 1 for a divisor of 10
};
extern const Reading kReadings[];
extern const std::size_t kReadingCount;

// One state of the incoming side as the page shows it, read from one bit of
// a status word; `set_text` / `clear_text` say what the bit's value means.
// (The plugin's own StatusBit, src/alarms/, is where an alarm signal's bit
// is: another thing.)
struct StateReading {
    const char* section;
    const char* label;
    const char* field;
    uint8_t bit;
    const char* set_text;
    const char* clear_text;
    bool set_is_fault;  // whether a set bit is a fault (else a clear one is)
};
extern const StateReading kStateReadings[];
extern const std::size_t kStateReadingCount;

// The feed-out side: 144 branch positions in two groups of 72 ("Q1F1" to
// "Q1F72", "Q2F1" to "Q2F72"), watched by six feed-out monitoring units of
// 24 consecutive positions each (their communication bits 1 to 6 of
// output_comm_fail_status; bit 0 is the feed-out side as a whole).
inline constexpr int kFeedPositions = 144;
inline constexpr int kFeedPositionsPerGroup = 72;
inline constexpr int kFeedPositionsPerUnit = 24;
inline constexpr int kFeedUnits = kFeedPositions / kFeedPositionsPerUnit;

int feed_group(int position);   // 1 or 2
int feed_branch(int position);  // 1 to 72 within its group
int feed_unit(int position);    // 1 to 6
void feed_branch_name(int position, char (&name)[8]);  // "Q1F1"

// Where a position's current (A) lies: reg844_values for positions 0 to 71,
// reg916_values for 72 to 143 (registers 844 + position).
struct ElementRef {
    const RecordField* field;
    uint16_t index;
};
ElementRef feed_current(int position);

// The five status bit sets of the feed-out side, bit 16w + b of a set (bit b
// of word w) belonging to position 16w + b.
enum class FeedFlag : uint8_t { kSwitchOpen, kCurrentLowLow, kCurrentLow, kCurrentHigh, kCurrentHighHigh };
inline constexpr int kFeedFlagCount = 5;
const char* feed_flag_field(FeedFlag flag);

// Reading values out of a whole image (kRecordSize bytes).
float float_at(const unsigned char* image, const RecordField& field, unsigned index);
uint16_t word_at(const unsigned char* image, const RecordField& field, unsigned index);
bool feed_flag(const unsigned char* image, FeedFlag flag, int position);

}  // namespace vh
