// The stand-in host keeps its own state of each device apart from the
// framework's classes: one entry per living device, never shared, never
// outliving it.

#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <type_traits>

#include "host_standin/device_observer.h"

namespace {

// The least a Modbus device must supply; the framework supplies the rest.
struct BareDevice : SPModbus {
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    using SPModbus::LoadFromCache;
    void RoundDone() override {}
    int process_payload(tab_type, unsigned int) override { return 1; }
};

// A device made where an earlier one lived starts with a state of its own,
// even in a thread that looked the earlier one up last.
TEST(StandinDeviceState, DeviceAtAFormerAddressStartsAfresh) {
    host::DeviceObserver observer;
    std::aligned_storage<sizeof(BareDevice), alignof(BareDevice)>::type storage;
    auto* first = new (&storage) BareDevice;
    host::set_observer(*first, &observer);
    first->modbus_read_registers(100, 44);
    ASSERT_EQ(host::observer_of(*first), &observer);
    first->~BareDevice();

    auto* second = new (&storage) BareDevice;
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    EXPECT_EQ(host::observer_of(*second), nullptr);
    host::ReadRequest read{};
    EXPECT_FALSE(host::take_pending_read(*second, read));
    second->~BareDevice();
}

// Two devices, used from two threads, each keep their own observer and read.
TEST(StandinDeviceState, DevicesKeepTheirOwnState) {
    host::DeviceObserver a_observer, b_observer;
    BareDevice a, b;
    host::set_observer(a, &a_observer);
    std::thread([&] {
        host::set_observer(b, &b_observer);
        b.modbus_read_registers(650, 12);
    }).join();
    a.modbus_read_registers(100, 44);
    EXPECT_EQ(host::observer_of(a), &a_observer);
    EXPECT_EQ(host::observer_of(b), &b_observer);
    host::ReadRequest read{};
    ASSERT_TRUE(host::take_pending_read(b, read));
    EXPECT_EQ(read.start, 650);
    ASSERT_TRUE(host::take_pending_read(a, read));
    EXPECT_EQ(read.start, 100);
}

}  // namespace
