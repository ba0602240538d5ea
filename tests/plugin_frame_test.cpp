// The plugin as the host first meets it: entry, provider, a new device, the
// default bodies, the order of virtual operations and destruction.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "plugin_fixture.h"

namespace {

using test::PluginTest;
using test::as_vova;
using test::plugin;

// The Itanium C++ ABI stores a pointer to a virtual member function as the
// byte offset of its slot in the virtual table, {ptr, this-adjustment}, marked
// virtual by a low bit: on x86 ptr = 1 + offset; on MIPS and ARM, whose code
// addresses may be odd, ptr = offset and the adjustment is 2 * adjustment + 1.
template <typename Pmf>
std::ptrdiff_t slot_of(Pmf pmf) {
    static_assert(sizeof(Pmf) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &pmf, sizeof raw);
#if defined(__mips__) || defined(__arm__) || defined(__aarch64__)
    if ((raw[1] & 1) == 0) return -1;  // not virtual
    const std::ptrdiff_t offset = raw[0];
#else
    if ((raw[0] & 1) == 0) return -1;  // not virtual
    const std::ptrdiff_t offset = raw[0] - 1;
#endif
    return offset / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The host calls devices through these slots; a moved declaration breaks it.
// Slots 8 and 9 are the two entries of the virtual destructor.
TEST(VirtualTable, EveryOperationSitsInItsSlot) {
    using V = VOVA;
    const std::ptrdiff_t slots[] = {
        slot_of(static_cast<float (V::*)(unsigned int, const std::string&) const>(&V::Get_Value)),
        slot_of(static_cast<int (V::*)(const std::string&)>(&V::LoadFromCache)),
        slot_of(static_cast<int (V::*)(const unsigned char*, int)>(&V::LoadFromCache)),
        slot_of(&V::DataId),
        slot_of(&V::DeviceType),
        slot_of(&V::DeviceIoControl),
        slot_of(&V::RoundDone),
        slot_of(&V::UseControllerDb),
        slot_of(&V::Reset),
        slot_of(&V::InitV),
        slot_of(&V::Init),
        slot_of(&V::InitSetting),
        slot_of(&V::IsSupportDevice),
        slot_of(&V::GetChildVDevice),
        slot_of(&V::GetAllChildVDevices),
        slot_of(&V::SendSP),
        slot_of(&V::SendDelayData),
        slot_of(&V::SendDoData),
        slot_of(&V::ReadDi),
        slot_of(&V::ReadAi),
        slot_of(&V::Get_SP_Value),
        slot_of(&V::RefreshStatus),
        slot_of(&V::process),
        slot_of(&V::IsProcessing),
        slot_of(&V::IsStalled),
        slot_of(&V::SendData),
        slot_of(&V::SendParityData),
        slot_of(&V::OpenPort),
        slot_of(&V::ClosePort),
        slot_of(&V::process_payload),
        slot_of(&V::on_error),
        slot_of(&V::RunCheckThreshold),
    };
    const std::ptrdiff_t expected[] = {0,  1,  2,  3,  4,  5,  6,  7,  10, 11, 12,
                                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                       24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
    static_assert(sizeof slots == sizeof expected, "one expected slot per operation");
    for (std::size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i], expected[i]) << "operation " << i << " of the table";
}

// Each call of the entry builds a new vector holding one new provider.
TEST(Entry, EachCallGivesOneNewProvider) {
    const auto first = plugin().providers();
    const auto second = plugin().providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(dynamic_cast<const QRXSPDeviceProvider*>(first[0].get()), nullptr);
}

// A device starts as the host expects: "vova", a zero record, mode 1, no settings.
TEST_F(PluginTest, NewDeviceIsVovaWithZeroRecordAndDefaults) {
    EXPECT_EQ(device->DeviceType(), "vova");
    EXPECT_EQ(record_bytes(), std::string(5445, '\0'));
    EXPECT_EQ(as_vova(*device).b_mode(), 1);
    EXPECT_TRUE(as_vova(*device).alarm_keys().empty());
    EXPECT_TRUE(as_vova(*device).signal_names().empty());
    EXPECT_TRUE(device->IsSupportDevice("vova"));
}

// Two devices of one provider are separate objects with separate state.
TEST(Devices, TwoDevicesShareNothing) {
    auto a = plugin().make_device();
    auto b = plugin().make_device();
    ASSERT_NE(a.get(), b.get());
    Json::Value settings;
    settings["appSetting"]["b_mode"] = 3;
    settings["thresholdSetting"]["A"]["SignalName"] = "n";
    a->data_id_ = 77;
    testing::internal::CaptureStdout();
    a->InitSetting(settings);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(as_vova(*a).b_mode(), 3);
    EXPECT_EQ(as_vova(*b).b_mode(), 1);
    EXPECT_TRUE(as_vova(*b).signal_names().empty());
    EXPECT_EQ(as_vova(*b).record().data_id, 0u);
}

// Get_Value has no value to give, whatever it is asked.
TEST_F(PluginTest, GetValueAlwaysThrowsDataNotReady) {
    const struct {
        unsigned int index;
        const char* name;
    } asks[] = {{0, ""}, {1, "reg100_values"}, {5444, "x"}, {0xFFFFFFFFu, "数据"}};
    for (const auto& ask : asks) {
        try {
            device->Get_Value(ask.index, ask.name);
            ADD_FAILURE() << "Get_Value returned for index " << ask.index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "数据未就绪");
        }
    }
}

// The string form of a cache load refuses every length but the record's.
TEST_F(PluginTest, CacheStringOfWrongLengthIsRefusedWithoutEffect) {
    for (const std::size_t len : {std::size_t{0}, std::size_t{5444}, std::size_t{5446}}) {
        EXPECT_EQ(device->LoadFromCache(std::string(len, '\x5A')), 0) << len;
    }
    EXPECT_EQ(record_bytes(), std::string(5445, '\0'));
    EXPECT_FALSE(device->data_ready_);
    EXPECT_TRUE(log.calls.empty());
}

// A string of exactly 5,445 bytes is forwarded whole to the byte form.
TEST_F(PluginTest, CacheStringOfRecordLengthIsTaken) {
    std::string image(5445, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device->LoadFromCache(image), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(record_bytes().substr(0, 5438), image.substr(0, 5438));
    EXPECT_TRUE(device->data_ready_);
    EXPECT_EQ(log.of_kind(test::HostCall::kSendSP).size(), 1u);
}

// The device has no children.
TEST_F(PluginTest, NoChildDevices) {
    EXPECT_EQ(device->GetChildVDevice(0), nullptr);
    EXPECT_EQ(device->GetChildVDevice(12345), nullptr);
    EXPECT_TRUE(device->GetAllChildVDevices().empty());
}

// The data id and controller-database flag are the host's, read back as kept.
TEST_F(PluginTest, DataIdAndControllerDbAreTheHostsValues) {
    EXPECT_EQ(device->DataId(), 0u);
    device->data_id_ = 5080;
    device->use_controller_db_ = true;
    EXPECT_EQ(device->DataId(), 5080u);
    EXPECT_TRUE(device->UseControllerDb());
}

// A transport error is only reported on the console, once per call.
TEST_F(PluginTest, OnErrorPrintsOneLineAndChangesNothing) {
    device->RefreshStatus();
    log.calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device->on_error(), 0);
    EXPECT_EQ(device->on_error(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\nSPModbus get error\n");
    EXPECT_EQ(device->poll_step_, 1);
    EXPECT_EQ(record_bytes(), std::string(5445, '\0'));
    EXPECT_TRUE(log.calls.empty());
}

}  // namespace
