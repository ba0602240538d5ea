// A device is built and torn down whole: destroying it through any host base
// releases its own settings maps and every host-held member.

#include <gtest/gtest.h>

#include <string>

#include <json/value.h>

#include "allocation_counter.h"
#include "plugin_fixture.h"

namespace {

// Long enough that no string fits in its small-string buffer.
const std::string kLong(64, 'k');

// Fills the device's maps (mode 3 settings) and the host's members.
void fill(SPModbus& device) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "3";
    for (int i = 0; i < 4; ++i) {
        Json::Value& entry = settings["thresholdSetting"][kLong + std::to_string(i)];
        entry["SignalName"] = kLong;
        entry["NMAlarmID"] = kLong;
        entry["ID"] = kLong;
        entry["SignalNumber"] = kLong;
    }
    testing::internal::CaptureStdout();
    device.InitSetting(settings);
    testing::internal::GetCapturedStdout();
    device.rule_values_.push_back({kLong, kLong, kLong, kLong});
    device.ao_names_.push_back(kLong);
    device.ao_values_[kLong] = 1.0f;
}

// Destruction through each base pointer the host may hold runs the whole chain.
TEST(DeviceLifetime, DestroyingThroughAnyBaseReleasesEverything) {
    test::plugin();  // loaded once, outside the count
    for (int base = 0; base < 3; ++base) {
        const auto before = test::allocation_count().live;
        auto device = test::plugin().make_device();
        fill(*device);
        ASSERT_EQ(test::as_vova(*device).signal_names().size(), 4u);
        SPModbus* raw = device.release();
        switch (base) {
            case 0: delete static_cast<VDeviceInterface*>(raw); break;
            case 1: delete static_cast<QRXVDevice*>(raw); break;
            default: delete static_cast<QRXSPDevice*>(raw); break;
        }
        EXPECT_EQ(test::allocation_count().live, before) << "base " << base;
    }
}

// Making a device allocates the device and nothing the host must free later.
TEST(DeviceLifetime, CreateAndDestroyLeaveNoBlocks) {
    test::plugin();
    const auto before = test::allocation_count().live;
    for (int i = 0; i < 100; ++i) test::plugin().make_device();
    EXPECT_EQ(test::allocation_count().live, before);
}

}  // namespace
