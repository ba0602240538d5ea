#include "acquisition/polling_sequence.h"

#include <cstring>

#include "acquisition/register_decoders.h"

namespace {

constexpr Decoder U16 = Decoder::kUnsigned16;
constexpr Decoder S32 = Decoder::kSigned32LowFirst;
constexpr Decoder RAW = Decoder::kRaw16;

// One row per read, in the order a round issues them. A row's answer is
// awaited while poll_step_ holds its step number; its moves are
// {record field, first word of the answer, values, decoder, divisor}.
constexpr PollStep kSequence[] = {
    // step, read: start, count; moves
    {1, 100, 44,
     {{RECORD_AT(reg100_values[0]), 0, 3, U16, 1000},
      {RECORD_AT(reg100_values[3]), 3, 15, U16, 10},
      {RECORD_AT(reg100_values[18]), 18, 1, U16, 100},
      {RECORD_AT(reg100_values[19]), 19, 3, U16, 10},
      {RECORD_AT(reg100_values[22]), 22, 1, U16, 1000},
      {RECORD_AT(reg100_values[23]), 23, 9, U16, 10},
      // words 32..39 (registers 132..139) are not used
      {RECORD_AT(reg140_values[0]), 40, 2, S32, 10}}},
    {2, 844, 72, {{RECORD_AT(reg844_values[0]), 0, 72, U16, 10}}},
    {3, 916, 72, {{RECORD_AT(reg916_values[0]), 0, 72, U16, 10}}},
    {4, 1564, 72, {{RECORD_AT(reg1564_values[0]), 0, 72, U16, 10}}},
    {5, 1636, 72, {{RECORD_AT(reg1636_values[0]), 0, 72, U16, 10}}},
    {6, 700, 72, {{RECORD_AT(reg700_values[0]), 0, 72, U16, 1000}}},
    {7, 772, 72, {{RECORD_AT(reg772_values[0]), 0, 72, U16, 1000}}},
    {8, 988, 72, {{RECORD_AT(reg988_values[0]), 0, 72, U16, 10}}},
    {9, 1060, 72, {{RECORD_AT(reg1060_values[0]), 0, 72, U16, 10}}},
    {10, 1132, 72, {{RECORD_AT(reg1132_values[0]), 0, 72, U16, 10}}},
    {11, 1204, 72, {{RECORD_AT(reg1204_values[0]), 0, 72, U16, 10}}},
    {12, 1276, 72, {{RECORD_AT(reg1276_values[0]), 0, 72, U16, 10}}},
    {13, 1348, 72, {{RECORD_AT(reg1348_values[0]), 0, 72, U16, 10}}},
    {14, 1420, 72, {{RECORD_AT(reg1420_values[0]), 0, 72, U16, 10}}},
    {15, 1492, 72, {{RECORD_AT(reg1492_values[0]), 0, 72, U16, 10}}},
    {16, 1708, 72, {{RECORD_AT(reg1708_values[0]), 0, 36, S32, 10}}},
    {17, 1780, 72, {{RECORD_AT(reg1708_values[36]), 0, 36, S32, 10}}},
    {18, 1852, 72, {{RECORD_AT(reg1852_values[0]), 0, 36, S32, 10}}},
    {19, 1924, 72, {{RECORD_AT(reg1852_values[36]), 0, 36, S32, 10}}},
    {20, 1996, 72, {{RECORD_AT(reg1996_values[0]), 0, 36, S32, 10}}},
    {21, 2068, 72, {{RECORD_AT(reg1996_values[36]), 0, 36, S32, 10}}},
    {22, 2140, 72, {{RECORD_AT(reg2140_values[0]), 0, 36, S32, 10}}},
    {23, 2212, 72, {{RECORD_AT(reg2140_values[36]), 0, 36, S32, 10}}},
    // registers 652, 655 and 658 are not used
    {24, 650, 12,
     {{RECORD_AT(input_status), 0, 2, RAW, 0},
      {RECORD_AT(line1_status), 3, 2, RAW, 0},
      {RECORD_AT(line2_status), 6, 2, RAW, 0},
      {RECORD_AT(switch_status), 9, 3, RAW, 0}}},
    // the record keeps the three communication words after the feed-out
    // current blocks, not after the switches
    {25, 4813, 12,
     {{RECORD_AT(feed_switch_status[0]), 0, 9, RAW, 0},
      {RECORD_AT(comm_fail_status), 9, 3, RAW, 0}}},
    // every other run of nine registers; the round ends with this answer
    {26, 4741, 63,
     {{RECORD_AT(feed_current_ll_status[0]), 0, 9, RAW, 0},
      {RECORD_AT(feed_current_l_status[0]), 18, 9, RAW, 0},
      {RECORD_AT(feed_current_h_status[0]), 36, 9, RAW, 0},
      {RECORD_AT(feed_current_hh_status[0]), 54, 9, RAW, 0}}},
};

constexpr std::size_t kRows = sizeof kSequence / sizeof kSequence[0];
static_assert(kRows == kStepCount, "one row per read of a round");

// No read asks for more registers than a device ever decodes from one answer.
constexpr unsigned kMaxAnswerWords = 72;

constexpr unsigned words_read(const Move& m) {
    return m.decoder == Decoder::kSigned32LowFirst ? 2u * m.values : m.values;
}
constexpr unsigned bytes_written(const Move& m) {
    return m.decoder == Decoder::kRaw16 ? 2u * m.values : 4u * m.values;
}

// A move reads inside its answer and writes inside the record's data, never
// into data_id or time_stamp; a converting move has a divisor.
constexpr bool move_fits(const Move& m, unsigned answer_words) {
    return m.values == 0 ||
           (m.first_word + words_read(m) <= answer_words &&
            m.field >= RECORD_AT(reg100_values) &&
            m.field + bytes_written(m) <= RECORD_AT(time_stamp) &&
            (m.decoder == Decoder::kRaw16 || m.divisor != 0));
}

// Slots i onwards of a row fit its answer, and an unused slot is followed
// only by unused ones.
constexpr bool moves_fit(const PollStep& row, std::size_t i) {
    return i == kMaxMovesPerStep ||
           (move_fits(row.moves[i], row.count) &&
            (row.moves[i].values != 0 || i + 1 == kMaxMovesPerStep ||
             row.moves[i + 1].values == 0) &&
            moves_fit(row, i + 1));
}

// Rows from `row` onwards are numbered in order, read at most 72 registers
// and fill something.
constexpr bool rows_sound(std::size_t row) {
    return row == kRows ||
           (kSequence[row].step == row + 1 && kSequence[row].count <= kMaxAnswerWords &&
            kSequence[row].moves[0].values != 0 && moves_fit(kSequence[row], 0) &&
            rows_sound(row + 1));
}

static_assert(rows_sound(0), "the polling sequence stays inside its answers and the record");

// The move slots of all rows as one list.
constexpr std::size_t kMoveSlots = kRows * kMaxMovesPerStep;
constexpr const Move& slot(std::size_t k) {
    return kSequence[k / kMaxMovesPerStep].moves[k % kMaxMovesPerStep];
}
constexpr bool apart(const Move& a, const Move& b) {
    return a.values == 0 || b.values == 0 || a.field + bytes_written(a) <= b.field ||
           b.field + bytes_written(b) <= a.field;
}
constexpr bool apart_from_later(std::size_t a, std::size_t b) {
    return b == kMoveSlots || (apart(slot(a), slot(b)) && apart_from_later(a, b + 1));
}
constexpr bool no_two_overlap(std::size_t a) {
    return a == kMoveSlots || (apart_from_later(a, a + 1) && no_two_overlap(a + 1));
}
constexpr std::size_t bytes_from(std::size_t k) {
    return k == kMoveSlots ? 0 : bytes_written(slot(k)) + bytes_from(k + 1);
}

// One round writes every byte between data_id and time_stamp exactly once:
// no field is left stale and no move spills into its neighbour.
static_assert(no_two_overlap(0) &&
                  bytes_from(0) == RECORD_AT(time_stamp) - RECORD_AT(reg100_values),
              "a round fills each record byte once");

// The 72-register reads cover registers 700 to 2283 once each, in whatever
// order the round issues them.
constexpr unsigned kBlockFirst = 700, kBlockEnd = 2284;
constexpr bool is_block(std::size_t row) { return kSequence[row].count == 72; }
constexpr bool blocks_apart_from_later(std::size_t a, std::size_t b) {
    return b == kRows ||
           ((!is_block(b) || kSequence[a].start + 72u <= kSequence[b].start ||
             kSequence[b].start + 72u <= kSequence[a].start) &&
            blocks_apart_from_later(a, b + 1));
}
constexpr bool blocks_inside_and_apart(std::size_t row) {
    return row == kRows ||
           ((!is_block(row) || (kSequence[row].start >= kBlockFirst &&
                                kSequence[row].start + 72u <= kBlockEnd &&
                                blocks_apart_from_later(row, row + 1))) &&
            blocks_inside_and_apart(row + 1));
}
constexpr unsigned blocks_from(std::size_t row) {
    return row == kRows ? 0 : (is_block(row) ? 1u : 0u) + blocks_from(row + 1);
}
static_assert(blocks_inside_and_apart(0) && blocks_from(0) * 72 == kBlockEnd - kBlockFirst,
              "the 72-register reads cover 700..2283 without gap or overlap");

void store_float(VOVA_Data_t& record, std::size_t offset, float value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

// The move comes by value: the record's bytes are written through a byte
// pointer, which could alias a referenced move, and a move re-read after each
// store keeps the compiler from converting the run several words at a time.
void apply(const Move m, const uint16_t* words, VOVA_Data_t& record) {
    const uint16_t* in = words + m.first_word;
    const float divisor = static_cast<float>(m.divisor);
    switch (m.decoder) {
        case Decoder::kUnsigned16:
            for (unsigned v = 0; v < m.values; ++v)
                store_float(record, m.field + 4u * v, u16_over(in[v], divisor));
            break;
        case Decoder::kSigned32LowFirst:
            for (unsigned v = 0; v < m.values; ++v)
                store_float(record, m.field + 4u * v,
                            s32_low_high_over(in[2 * v], in[2 * v + 1], divisor));
            break;
        case Decoder::kRaw16:
            std::memcpy(reinterpret_cast<unsigned char*>(&record) + m.field, in, 2u * m.values);
            break;
    }
}

}  // namespace

const PollStep& first_step() { return kSequence[0]; }

const PollStep* accepting_step(int poll_step, unsigned int count) {
    if (poll_step < 1 || poll_step > kStepCount) return nullptr;
    const PollStep& step = kSequence[poll_step - 1];
    return step.count == count ? &step : nullptr;
}

const PollStep* step_after(const PollStep& step) {
    return &step == &kSequence[kRows - 1] ? nullptr : &step + 1;
}

void decode_answer(const PollStep& step, const uint16_t* words, VOVA_Data_t& record) {
    for (std::size_t i = 0; i < kMaxMovesPerStep && step.moves[i].values != 0; ++i)
        apply(step.moves[i], words, record);
}
