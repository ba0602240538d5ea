#pragma once
// The cabinet's fixed alarm signals: one row per status bit that the unit
// reports, in the order the host receives them, in two tables: the rows the
// host receives before the feed-out branch signals and those after them.

#include <cstdint>

#include "alarms/table_rows.h"

struct FixedSignal {
    const char* key;       // unique among all the device's signals
    const char* alarm_id;  // five digits, shared by many signals
    const char* text;      // UTF-8, the alarm's wording
    uint16_t word;         // record offset of the 16-bit status word
    uint8_t bit;           // 0 (least significant) to 15
};

// "INPUT_STATUS_0" to "ENV": the input, the two lines, the switches, the
// temperature (79 rows).
extern const TableRows<FixedSignal> kFixedBeforeBranches;
// "comm_fail" to "remote_comm_fail2": the communication words (13 rows).
extern const TableRows<FixedSignal> kFixedAfterBranches;
