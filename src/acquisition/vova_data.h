#pragma once
// The cabinet's data record: the exact 5,445-byte image that is published,
// stored as history and loaded back from the host's cache. Little-endian,
// no padding. Blocks are named after the first register they hold.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VOVA_Data_t {
    uint32_t data_id;
    float reg100_values[32];     // registers 100..131, per-element divisor
    float reg140_values[2];      // pairs 140/141, 142/143, signed 32-bit, /10
    float reg844_values[72];     // 844..915, /10
    float reg916_values[72];     // 916..987, /10
    float reg1564_values[72];    // 1564..1635, /10
    float reg1636_values[72];    // 1636..1707, /10
    float reg700_values[72];     // 700..771, /1000
    float reg772_values[72];     // 772..843, /1000
    float reg988_values[72];     // 988..1059, /10
    float reg1060_values[72];    // 1060..1131, /10
    float reg1132_values[72];    // 1132..1203, /10
    float reg1204_values[72];    // 1204..1275, /10
    float reg1276_values[72];    // 1276..1347, /10
    float reg1348_values[72];    // 1348..1419, /10
    float reg1420_values[72];    // 1420..1491, /10
    float reg1492_values[72];    // 1492..1563, /10
    float reg1708_values[72];    // pairs 1708/1709..1850/1851, signed 32-bit, /10
    float reg1852_values[72];    // pairs 1852/1853..1994/1995, signed 32-bit, /10
    float reg1996_values[72];    // pairs 1996/1997..2138/2139, signed 32-bit, /10
    float reg2140_values[72];    // pairs 2140/2141..2282/2283, signed 32-bit, /10
    uint16_t input_status;       // 650
    uint16_t input_status1;      // 651
    uint16_t line1_status;       // 653
    uint16_t line1_status1;      // 654
    uint16_t line2_status;       // 656
    uint16_t line2_status1;      // 657
    uint16_t switch_status;      // 659
    uint16_t reg660_word;        // 660, carried only
    uint16_t env_status;         // 661
    uint16_t feed_switch_status[9];      // 4813..4821
    uint16_t feed_current_ll_status[9];  // 4741..4749
    uint16_t feed_current_l_status[9];   // 4759..4767
    uint16_t feed_current_h_status[9];   // 4777..4785
    uint16_t feed_current_hh_status[9];  // 4795..4803
    uint16_t comm_fail_status;           // 4822
    uint16_t output_comm_fail_status;    // 4823
    uint16_t remote_comm_fail_status;    // 4824
    unsigned char time_stamp[7];         // the host's time stamp of round completion
};
#pragma pack(pop)

static_assert(sizeof(VOVA_Data_t) == 5445, "the record is exactly 5,445 bytes");
static_assert(alignof(VOVA_Data_t) == 1, "the record is a byte image");
static_assert(sizeof(float) == 4, "record values are IEEE single precision");

#define VOVA_FIELD_AT(field, offset) \
    static_assert(offsetof(VOVA_Data_t, field) == (offset), #field " sits at " #offset)
VOVA_FIELD_AT(data_id, 0);
VOVA_FIELD_AT(reg100_values, 4);
VOVA_FIELD_AT(reg140_values, 132);
VOVA_FIELD_AT(reg844_values, 140);
VOVA_FIELD_AT(reg916_values, 428);
VOVA_FIELD_AT(reg1564_values, 716);
VOVA_FIELD_AT(reg1636_values, 1004);
VOVA_FIELD_AT(reg700_values, 1292);
VOVA_FIELD_AT(reg772_values, 1580);
VOVA_FIELD_AT(reg988_values, 1868);
VOVA_FIELD_AT(reg1060_values, 2156);
VOVA_FIELD_AT(reg1132_values, 2444);
VOVA_FIELD_AT(reg1204_values, 2732);
VOVA_FIELD_AT(reg1276_values, 3020);
VOVA_FIELD_AT(reg1348_values, 3308);
VOVA_FIELD_AT(reg1420_values, 3596);
VOVA_FIELD_AT(reg1492_values, 3884);
VOVA_FIELD_AT(reg1708_values, 4172);
VOVA_FIELD_AT(reg1852_values, 4460);
VOVA_FIELD_AT(reg1996_values, 4748);
VOVA_FIELD_AT(reg2140_values, 5036);
VOVA_FIELD_AT(input_status, 5324);
VOVA_FIELD_AT(input_status1, 5326);
VOVA_FIELD_AT(line1_status, 5328);
VOVA_FIELD_AT(line1_status1, 5330);
VOVA_FIELD_AT(line2_status, 5332);
VOVA_FIELD_AT(line2_status1, 5334);
VOVA_FIELD_AT(switch_status, 5336);
VOVA_FIELD_AT(reg660_word, 5338);
VOVA_FIELD_AT(env_status, 5340);
VOVA_FIELD_AT(feed_switch_status, 5342);
VOVA_FIELD_AT(feed_current_ll_status, 5360);
VOVA_FIELD_AT(feed_current_l_status, 5378);
VOVA_FIELD_AT(feed_current_h_status, 5396);
VOVA_FIELD_AT(feed_current_hh_status, 5414);
VOVA_FIELD_AT(comm_fail_status, 5432);
VOVA_FIELD_AT(output_comm_fail_status, 5434);
VOVA_FIELD_AT(remote_comm_fail_status, 5436);
VOVA_FIELD_AT(time_stamp, 5438);
#undef VOVA_FIELD_AT

// Where a field or one of its elements sits in the record, as the plugin's
// constant tables hold it: RECORD_AT(env_status), RECORD_AT(reg1852_values[36]).
#define RECORD_AT(member) static_cast<uint16_t>(offsetof(VOVA_Data_t, member))
static_assert(sizeof(VOVA_Data_t) <= UINT16_MAX, "every record offset fits 16 bits");
