#include "acquisition/polling_sequence.h"

#include <cstring>

#include "acquisition/register_decoders.h"

namespace {

constexpr uint16_t at(std::size_t offset) { return static_cast<uint16_t>(offset); }

#define FIELD(name) at(offsetof(VOVA_Data_t, name))
#define ELEMENT(name, i) at(offsetof(VOVA_Data_t, name) + 4 * (i))

constexpr Form U16 = Form::kUnsigned16;
constexpr Form S32 = Form::kSigned32LowFirst;
constexpr Form RAW = Form::kRaw16;

constexpr Move kMoves[] = {
    // 0: step 1, registers 100..143
    {U16, 0, 3, ELEMENT(reg100_values, 0), 1000},
    {U16, 3, 15, ELEMENT(reg100_values, 3), 10},
    {U16, 18, 1, ELEMENT(reg100_values, 18), 100},
    {U16, 19, 3, ELEMENT(reg100_values, 19), 10},
    {U16, 22, 1, ELEMENT(reg100_values, 22), 1000},
    {U16, 23, 9, ELEMENT(reg100_values, 23), 10},
    {S32, 40, 2, FIELD(reg140_values), 10},
    // 7..20: steps 2..15, one 72-register block each
    {U16, 0, 72, FIELD(reg844_values), 10},
    {U16, 0, 72, FIELD(reg916_values), 10},
    {U16, 0, 72, FIELD(reg1564_values), 10},
    {U16, 0, 72, FIELD(reg1636_values), 10},
    {U16, 0, 72, FIELD(reg700_values), 1000},
    {U16, 0, 72, FIELD(reg772_values), 1000},
    {U16, 0, 72, FIELD(reg988_values), 10},
    {U16, 0, 72, FIELD(reg1060_values), 10},
    {U16, 0, 72, FIELD(reg1132_values), 10},
    {U16, 0, 72, FIELD(reg1204_values), 10},
    {U16, 0, 72, FIELD(reg1276_values), 10},
    {U16, 0, 72, FIELD(reg1348_values), 10},
    {U16, 0, 72, FIELD(reg1420_values), 10},
    {U16, 0, 72, FIELD(reg1492_values), 10},
    // 21..28: steps 16..23, half a 32-bit block each
    {S32, 0, 36, ELEMENT(reg1708_values, 0), 10},
    {S32, 0, 36, ELEMENT(reg1708_values, 36), 10},
    {S32, 0, 36, ELEMENT(reg1852_values, 0), 10},
    {S32, 0, 36, ELEMENT(reg1852_values, 36), 10},
    {S32, 0, 36, ELEMENT(reg1996_values, 0), 10},
    {S32, 0, 36, ELEMENT(reg1996_values, 36), 10},
    {S32, 0, 36, ELEMENT(reg2140_values, 0), 10},
    {S32, 0, 36, ELEMENT(reg2140_values, 36), 10},
    // 29..32: step 24, registers 650..661 (652, 655, 658 unused)
    {RAW, 0, 2, FIELD(input_status), 0},
    {RAW, 3, 2, FIELD(line1_status), 0},
    {RAW, 6, 2, FIELD(line2_status), 0},
    {RAW, 9, 3, FIELD(switch_status), 0},
    // 33..34: step 25, registers 4813..4824; the record keeps the three
    // communication words after the feed-out current blocks, not after the switches
    {RAW, 0, 9, FIELD(feed_switch_status), 0},
    {RAW, 9, 3, FIELD(comm_fail_status), 0},
    // 35..38: step 26, registers 4741..4803, every other run of nine
    {RAW, 0, 9, FIELD(feed_current_ll_status), 0},
    {RAW, 18, 9, FIELD(feed_current_l_status), 0},
    {RAW, 36, 9, FIELD(feed_current_h_status), 0},
    {RAW, 54, 9, FIELD(feed_current_hh_status), 0},
};

#undef FIELD
#undef ELEMENT

constexpr PollStep kSequence[kStepCount] = {
    {44, 0, 7, 844, 72},   {72, 7, 1, 916, 72},   {72, 8, 1, 1564, 72},
    {72, 9, 1, 1636, 72},  {72, 10, 1, 700, 72},  {72, 11, 1, 772, 72},
    {72, 12, 1, 988, 72},  {72, 13, 1, 1060, 72}, {72, 14, 1, 1132, 72},
    {72, 15, 1, 1204, 72}, {72, 16, 1, 1276, 72}, {72, 17, 1, 1348, 72},
    {72, 18, 1, 1420, 72}, {72, 19, 1, 1492, 72}, {72, 20, 1, 1708, 72},
    {72, 21, 1, 1780, 72}, {72, 22, 1, 1852, 72}, {72, 23, 1, 1924, 72},
    {72, 24, 1, 1996, 72}, {72, 25, 1, 2068, 72}, {72, 26, 1, 2140, 72},
    {72, 27, 1, 2212, 72}, {72, 28, 1, 650, 12},  {12, 29, 4, 4813, 12},
    {12, 33, 2, 4741, 63}, {63, 35, 4, 0, 0},
};

// No read asks for more registers than a device ever decodes from one answer.
constexpr unsigned kMaxAnswerWords = 72;

constexpr unsigned words_read(const Move& m) {
    return m.form == Form::kSigned32LowFirst ? 2u * m.values : m.values;
}
constexpr unsigned bytes_written(const Move& m) {
    return m.form == Form::kRaw16 ? 2u * m.values : 4u * m.values;
}

// Every move reads inside its answer and writes inside the record's data,
// never into data_id or time_stamp; the steps hand out the moves in order.
constexpr bool sequence_is_sound() {
    unsigned next_move = 0;
    for (const PollStep& step : kSequence) {
        if (step.first_move != next_move) return false;
        for (unsigned i = 0; i < step.moves; ++i) {
            const Move& m = kMoves[step.first_move + i];
            if (m.first_word + words_read(m) > step.expected_count) return false;
            if (m.field < offsetof(VOVA_Data_t, reg100_values)) return false;
            if (m.field + bytes_written(m) > offsetof(VOVA_Data_t, time_stamp)) return false;
            if (m.form != Form::kRaw16 && m.divisor == 0) return false;
        }
        next_move += step.moves;
        if (step.expected_count > kMaxAnswerWords || step.next_count > kMaxAnswerWords)
            return false;
    }
    return next_move == sizeof kMoves / sizeof kMoves[0];
}

static_assert(sequence_is_sound(), "the polling sequence stays inside its answers and the record");

// One round writes every byte between data_id and time_stamp exactly once:
// no field is left stale and no move spills into its neighbour.
constexpr bool round_covers_record_once() {
    constexpr std::size_t kFirst = offsetof(VOVA_Data_t, reg100_values);
    constexpr std::size_t kEnd = offsetof(VOVA_Data_t, time_stamp);
    std::size_t total = 0;
    for (const Move& a : kMoves) {
        total += bytes_written(a);
        for (const Move& b : kMoves) {
            if (&a == &b) continue;
            const bool apart = a.field + bytes_written(a) <= b.field ||
                               b.field + bytes_written(b) <= a.field;
            if (!apart) return false;
        }
    }
    return total == kEnd - kFirst;
}

static_assert(round_covers_record_once(), "a round fills each record byte once");

void store_float(VOVA_Data_t& record, std::size_t offset, float value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

void apply(const Move& m, const uint16_t* words, VOVA_Data_t& record) {
    const uint16_t* in = words + m.first_word;
    const float divisor = static_cast<float>(m.divisor);
    switch (m.form) {
        case Form::kUnsigned16:
            for (unsigned v = 0; v < m.values; ++v)
                store_float(record, m.field + 4u * v, u16_over(in[v], divisor));
            break;
        case Form::kSigned32LowFirst:
            for (unsigned v = 0; v < m.values; ++v)
                store_float(record, m.field + 4u * v,
                            s32_low_high_over(in[2 * v], in[2 * v + 1], divisor));
            break;
        case Form::kRaw16:
            std::memcpy(reinterpret_cast<unsigned char*>(&record) + m.field, in, 2u * m.values);
            break;
    }
}

}  // namespace

const PollStep* accepting_step(int poll_step, unsigned int count) {
    if (poll_step < 1 || poll_step > kStepCount) return nullptr;
    const PollStep& step = kSequence[poll_step - 1];
    return step.expected_count == count ? &step : nullptr;
}

bool is_last_step(const PollStep& step) { return &step == &kSequence[kStepCount - 1]; }

void decode_answer(const PollStep& step, const uint16_t* words, VOVA_Data_t& record) {
    for (unsigned i = 0; i < step.moves; ++i) apply(kMoves[step.first_move + i], words, record);
}
