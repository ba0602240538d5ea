// The host describes the record on its own, for printing and decoding;
// that description must be the plugin's record, field for field.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "acquisition/vova_data.h"
#include "record/record_layout.h"

namespace {

struct PluginField {
    const char* name;
    std::size_t offset;
    std::size_t size;
};

#define FIELD(f) \
    { #f, offsetof(VOVA_Data_t, f), sizeof(VOVA_Data_t::f) }
const PluginField kPluginFields[] = {
    FIELD(data_id),
    FIELD(reg100_values),
    FIELD(reg140_values),
    FIELD(reg844_values),
    FIELD(reg916_values),
    FIELD(reg1564_values),
    FIELD(reg1636_values),
    FIELD(reg700_values),
    FIELD(reg772_values),
    FIELD(reg988_values),
    FIELD(reg1060_values),
    FIELD(reg1132_values),
    FIELD(reg1204_values),
    FIELD(reg1276_values),
    FIELD(reg1348_values),
    FIELD(reg1420_values),
    FIELD(reg1492_values),
    FIELD(reg1708_values),
    FIELD(reg1852_values),
    FIELD(reg1996_values),
    FIELD(reg2140_values),
    FIELD(input_status),
    FIELD(input_status1),
    FIELD(line1_status),
    FIELD(line1_status1),
    FIELD(line2_status),
    FIELD(line2_status1),
    FIELD(switch_status),
    FIELD(reg660_word),
    FIELD(env_status),
    FIELD(feed_switch_status),
    FIELD(feed_current_ll_status),
    FIELD(feed_current_l_status),
    FIELD(feed_current_h_status),
    FIELD(feed_current_hh_status),
    FIELD(comm_fail_status),
    FIELD(output_comm_fail_status),
    FIELD(remote_comm_fail_status),
    FIELD(time_stamp),
};
#undef FIELD

// Same names in the same order, at the same offsets, of the same sizes.
TEST(RecordLayout, HostTableIsThePluginsRecord) {
    constexpr std::size_t count = sizeof kPluginFields / sizeof kPluginFields[0];
    ASSERT_EQ(vh::kRecordFieldCount, count);
    for (std::size_t i = 0; i < count; ++i) {
        const vh::RecordField& host = vh::kRecordFields[i];
        const PluginField& plugin = kPluginFields[i];
        SCOPED_TRACE(plugin.name);
        EXPECT_STREQ(host.name, plugin.name);
        EXPECT_EQ(host.offset, plugin.offset);
        EXPECT_EQ(host.count * vh::element_size(host.type), plugin.size);
    }
    EXPECT_EQ(vh::kRecordSize, sizeof(VOVA_Data_t));
}

// The fields tile the record: no gap, no overlap, nothing past its end.
TEST(RecordLayout, FieldsCoverEveryByteOnce) {
    std::size_t next = 0;
    std::set<std::string> names;
    for (std::size_t i = 0; i < vh::kRecordFieldCount; ++i) {
        const vh::RecordField& field = vh::kRecordFields[i];
        EXPECT_EQ(field.offset, next) << field.name;
        EXPECT_TRUE(names.insert(field.name).second) << field.name << " twice";
        next = field.offset + field.count * vh::element_size(field.type);
    }
    EXPECT_EQ(next, vh::kRecordSize);
}

}  // namespace
