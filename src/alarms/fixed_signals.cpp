/*
 * Tabulates the alarm signals that each sit at one fixed bit of the record, tying a key, an alarm
 * id and a text to a status word's offset and a bit number. No code here reads a record: rows hold
 * offsets, not pointers, so the same rows serve whichever VOVA_Data_t they are applied to.
 * Compile-time checks pin the size of both tables and keep their rows inside the status words. Two
 * exported constants then hand the rows out, split by their place around the feed-out branches.
 */
#include "alarms/fixed_signals.h"

#include <cstddef>
#include <type_traits>

#include "acquisition/vova_data.h"

namespace {

constexpr FixedSignal kBefore[] = {
    {"INPUT_STATUS_0", "02013", "A相电流下下限告警", RECORD_AT(input_status), 0},
    {"INPUT_STATUS_1", "02013", "B相电流下下限告警", RECORD_AT(input_status), 1},
    {"INPUT_STATUS_2", "02013", "C相电流下下限告警", RECORD_AT(input_status), 2},
    {"INPUT_STATUS_3", "02013", "A相电流下限告警", RECORD_AT(input_status), 3},
    {"INPUT_STATUS_4", "02013", "B相电流下限告警", RECORD_AT(input_status), 4},
    {"INPUT_STATUS_5", "02013", "C相电流下限告警", RECORD_AT(input_status), 5},
    {"INPUT_STATUS_6", "02013", "A相电流上限告警", RECORD_AT(input_status), 6},
    {"INPUT_STATUS_7", "02013", "B相电流上限告警", RECORD_AT(input_status), 7},
    {"INPUT_STATUS_8", "02013", "C相电流上限告警", RECORD_AT(input_status), 8},
    {"INPUT_STATUS_9", "02013", "A相电流上上限告警", RECORD_AT(input_status), 9},
    {"INPUT_STATUS_10", "02013", "B相电流上上限告警", RECORD_AT(input_status), 10},
    {"INPUT_STATUS_11", "02013", "C相电流上上限告警", RECORD_AT(input_status), 11},
    {"INPUT_STATUS_12", "02013", "零线电流上限告警", RECORD_AT(input_status), 12},
    {"INPUT_STATUS_13", "02013", "电流不平衡告警", RECORD_AT(input_status), 13},
    {"INPUT_STATUS1_0", "02002", "A相电压下限告警", RECORD_AT(input_status1), 0},
    {"INPUT_STATUS1_1", "02002", "B相电压下限告警", RECORD_AT(input_status1), 1},
    {"INPUT_STATUS1_2", "02002", "C相电压下限告警", RECORD_AT(input_status1), 2},
    {"INPUT_STATUS1_3", "02001", "A相电压上限告警", RECORD_AT(input_status1), 3},
    {"INPUT_STATUS1_4", "02001", "B相电压上限告警", RECORD_AT(input_status1), 4},
    {"INPUT_STATUS1_5", "02001", "C相电压上限告警", RECORD_AT(input_status1), 5},
    {"INPUT_STATUS1_6", "02001", "零地电压上限告警", RECORD_AT(input_status1), 6},
    {"INPUT_STATUS1_7", "02001", "电压不平衡告警", RECORD_AT(input_status1), 7},
    {"INPUT_STATUS1_8", "02117", "输入欠频告警", RECORD_AT(input_status1), 8},
    {"INPUT_STATUS1_9", "02117", "输入过频告警", RECORD_AT(input_status1), 9},
    {"LINE1_STATUS_0", "02013", "一路A相电流下下限告警", RECORD_AT(line1_status), 0},
    {"LINE1_STATUS_1", "02013", "一路B相电流下下限告警", RECORD_AT(line1_status), 1},
    {"LINE1_STATUS_2", "02013", "一路C相电流下下限告警", RECORD_AT(line1_status), 2},
    {"LINE1_STATUS_3", "02013", "一路A相电流下限告警", RECORD_AT(line1_status), 3},
    {"LINE1_STATUS_4", "02013", "一路B相电流下限告警", RECORD_AT(line1_status), 4},
    {"LINE1_STATUS_5", "02013", "一路C相电流下限告警", RECORD_AT(line1_status), 5},
    {"LINE1_STATUS_6", "02013", "一路A相电流上限告警", RECORD_AT(line1_status), 6},
    {"LINE1_STATUS_7", "02013", "一路B相电流上限告警", RECORD_AT(line1_status), 7},
    {"LINE1_STATUS_8", "02013", "一路C相电流上限告警", RECORD_AT(line1_status), 8},
    {"LINE1_STATUS_9", "02013", "一路A相电流上上限告警", RECORD_AT(line1_status), 9},
    {"LINE1_STATUS_10", "02013", "一路B相电流上上限告警", RECORD_AT(line1_status), 10},
    {"LINE1_STATUS_11", "02013", "一路C相电流上上限告警", RECORD_AT(line1_status), 11},
    {"LINE1_STATUS_12", "02013", "一路零线电流上限告警", RECORD_AT(line1_status), 12},
    {"LINE1_STATUS_13", "02013", "一路电流不平衡告警", RECORD_AT(line1_status), 13},
    {"LINE1_STATUS1_0", "02002", "一路A相电压下限告警", RECORD_AT(line1_status1), 0},
    {"LINE1_STATUS1_1", "02002", "一路B相电压下限告警", RECORD_AT(line1_status1), 1},
    {"LINE1_STATUS1_2", "02002", "一路C相电压下限告警", RECORD_AT(line1_status1), 2},
    {"LINE1_STATUS1_3", "02001", "一路A相电压上限告警", RECORD_AT(line1_status1), 3},
    {"LINE1_STATUS1_4", "02001", "一路B相电压上限告警", RECORD_AT(line1_status1), 4},
    {"LINE1_STATUS1_5", "02001", "一路C相电压上限告警", RECORD_AT(line1_status1), 5},
    {"LINE1_STATUS1_6", "02001", "一路零地电压上限告警", RECORD_AT(line1_status1), 6},
    {"LINE1_STATUS1_7", "02001", "一路电压不平衡告警", RECORD_AT(line1_status1), 7},
    {"LINE1_STATUS1_8", "02117", "一路输入欠频告警", RECORD_AT(line1_status1), 8},
    {"LINE1_STATUS1_9", "02117", "一路输入过频告警", RECORD_AT(line1_status1), 9},
    {"LINE2_STATUS_0", "02013", "二路A相电流下下限告警", RECORD_AT(line2_status), 0},
    {"LINE2_STATUS_1", "02013", "二路B相电流下下限告警", RECORD_AT(line2_status), 1},
    {"LINE2_STATUS_2", "02013", "二路C相电流下下限告警", RECORD_AT(line2_status), 2},
    {"LINE2_STATUS_3", "02013", "二路A相电流下限告警", RECORD_AT(line2_status), 3},
    {"LINE2_STATUS_4", "02013", "二路B相电流下限告警", RECORD_AT(line2_status), 4},
    {"LINE2_STATUS_5", "02013", "二路C相电流下限告警", RECORD_AT(line2_status), 5},
    {"LINE2_STATUS_6", "02013", "二路A相电流上限告警", RECORD_AT(line2_status), 6},
    {"LINE2_STATUS_7", "02013", "二路B相电流上限告警", RECORD_AT(line2_status), 7},
    {"LINE2_STATUS_8", "02013", "二路C相电流上限告警", RECORD_AT(line2_status), 8},
    {"LINE2_STATUS_9", "02013", "二路A相电流上上限告警", RECORD_AT(line2_status), 9},
    {"LINE2_STATUS_10", "02013", "二路B相电流上上限告警", RECORD_AT(line2_status), 10},
    {"LINE2_STATUS_11", "02013", "二路C相电流上上限告警", RECORD_AT(line2_status), 11},
    {"LINE2_STATUS_12", "02013", "二路零线电流上限告警", RECORD_AT(line2_status), 12},
    {"LINE2_STATUS_13", "02013", "二路电流不平衡告警", RECORD_AT(line2_status), 13},
    {"LINE2_STATUS1_0", "02002", "二路A相电压下限告警", RECORD_AT(line2_status1), 0},
    {"LINE2_STATUS1_1", "02002", "二路B相电压下限告警", RECORD_AT(line2_status1), 1},
    {"LINE2_STATUS1_2", "02002", "二路C相电压下限告警", RECORD_AT(line2_status1), 2},
    {"LINE2_STATUS1_3", "02001", "二路A相电压上限告警", RECORD_AT(line2_status1), 3},
    {"LINE2_STATUS1_4", "02001", "二路B相电压上限告警", RECORD_AT(line2_status1), 4},
    {"LINE2_STATUS1_5", "02001", "二路C相电压上限告警", RECORD_AT(line2_status1), 5},
    {"LINE2_STATUS1_6", "02001", "二路零地电压上限告警", RECORD_AT(line2_status1), 6},
    {"LINE2_STATUS1_7", "02001", "二路电压不平衡告警", RECORD_AT(line2_status1), 7},
    {"LINE2_STATUS1_8", "02117", "二路输入欠频告警", RECORD_AT(line2_status1), 8},
    {"LINE2_STATUS1_9", "02117", "二路输入过频告警", RECORD_AT(line2_status1), 9},
    {"SWITCH_2", "02001", "一路输入开关分闸", RECORD_AT(switch_status), 2},
    {"SWITCH_3", "02001", "二路输入开关分闸", RECORD_AT(switch_status), 3},
    {"SWITCH_4", "02001", "1段防雷故障", RECORD_AT(switch_status), 4},
    {"SWITCH_5", "02001", "2段防雷故障", RECORD_AT(switch_status), 5},
    {"SWITCH_14", "02001", "1组开关跳闸", RECORD_AT(switch_status), 14},
    {"SWITCH_15", "02001", "1组开关跳闸", RECORD_AT(switch_status), 15},
    {"ENV", "02001", "温度上限告警", RECORD_AT(env_status), 0},
};

// The feed-out branch signals come between the two tables.

constexpr FixedSignal kAfter[] = {
    {"comm_fail", "02001", "输入监测单元通讯故障", RECORD_AT(comm_fail_status), 0},
    {"comm_fail1", "02001", "输入监测单元1通讯故障", RECORD_AT(comm_fail_status), 1},
    {"comm_fail2", "02001", "输入监测单元2通讯故障", RECORD_AT(comm_fail_status), 2},
    {"output_comm_fail", "02001", "馈出监测单元通讯故障", RECORD_AT(output_comm_fail_status), 0},
    {"output_comm_fail1", "02001", "馈出监测单元1通讯故障", RECORD_AT(output_comm_fail_status), 1},
    {"output_comm_fail2", "02001", "馈出监测单元2通讯故障", RECORD_AT(output_comm_fail_status), 2},
    {"output_comm_fail3", "02001", "馈出监测单元3通讯故障", RECORD_AT(output_comm_fail_status), 3},
    {"output_comm_fail4", "02001", "馈出监测单元4通讯故障", RECORD_AT(output_comm_fail_status), 4},
    {"output_comm_fail5", "02001", "馈出监测单元5通讯故障", RECORD_AT(output_comm_fail_status), 5},
    {"output_comm_fail6", "02001", "馈出监测单元6通讯故障", RECORD_AT(output_comm_fail_status), 6},
    {"remote_comm_fail", "02001", "远控单元通讯故障", RECORD_AT(remote_comm_fail_status), 0},
    {"remote_comm_fail1", "02001", "远控单元1通讯故障", RECORD_AT(remote_comm_fail_status), 1},
    {"remote_comm_fail2", "02001", "远控单元2通讯故障", RECORD_AT(remote_comm_fail_status), 2},
};

// Three pairs of 14 + 10 bits make 72 rows; six switch bits and the one environment bit bring them
// to 79. The array takes its size from its initialiser, so a row added or lost stops the build
// until this number is changed as well.
static_assert(std::extent<decltype(kBefore)>::value == 79,
              "79 fixed signals come before the feed-out branches");
// Three input bits, seven feed-out bits and three remote bits make 13. In this table bit 0 has the
// key without a number and bit n the key ending in n, so output_comm_fail4 is bit 4 of the word at
// offset 5434.
static_assert(std::extent<decltype(kAfter)>::value == 13,
              "13 fixed signals come after the feed-out branches");

// Rows `row` onwards have their strings and name a bit of a status word
// between the analog values and the time stamp.
template <std::size_t kSize>
constexpr bool rows_sound(const FixedSignal (&table)[kSize], std::size_t row) {
    // The end test must stay first: || stops there, so table[kSize] is never read, which a
    // constant expression would not allow. Recursion stands in for a loop because a C++11
    // constexpr function is limited to a single return; 79 rows take 80 nested calls. The offset
    // may run from 5324 to 5436: remote_comm_fail_status passes with 5436 + 2 = 5438, while the
    // time stamp's own offset, 5438, gives 5440 and fails. Bits stop at 15 because a status word
    // is a uint16_t.
    return row == kSize ||
           (table[row].key != nullptr && table[row].alarm_id != nullptr &&
            table[row].text != nullptr && table[row].bit < 16 &&
            table[row].word >= RECORD_AT(input_status) &&
            table[row].word + 2u <= RECORD_AT(time_stamp) && rows_sound(table, row + 1));
}
// A bad offset or bit number stops the build here instead of picking up analog values or time
// stamp bytes at run time. The check proves range, not meaning: a row naming the wrong status word
// still passes, so compare a new row with the register numbers in vova_data.h.
static_assert(rows_sound(kBefore, 0) && rows_sound(kAfter, 0),
              "every fixed signal names a status bit of the record");

}  // namespace

// The arrays are local to this file, so other code gets the rows through these two constants. The
// arrays have static storage, so their rows last as long as the program.
const TableRows<FixedSignal> kFixedBeforeBranches = rows_of(kBefore);
// Five kinds at 144 positions put 720 branch signals between the two groups. Moving a row from one
// table to the other changes its place relative to them, and both asserted counts must change with
// it.
const TableRows<FixedSignal> kFixedAfterBranches = rows_of(kAfter);
