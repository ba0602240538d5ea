#pragma once
// Devices of the built vova.so, loaded once per test binary as the host
// does, that report to a CallLog.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "call_log.h"
#include "plugin/vova.h"
#include "harness/loaded_plugin.h"

namespace test {

using harness::plugin;

// The device's own view, for reading what the host cannot see through its
// interfaces: record, mode and settings maps. Only inline accessors are used,
// so nothing of the plugin is linked into the test.
inline const VOVA& as_vova(const SPModbus& device) { return static_cast<const VOVA&>(device); }

class PluginTest : public ::testing::Test {
protected:
    host::DevicePtr device = plugin().make_device();
    CallLog log;

    void SetUp() override { host::set_observer(*device, &log); }

    const VOVA_Data_t& record() const { return as_vova(*device).record(); }
    std::string record_bytes() const {
        return std::string(reinterpret_cast<const char*>(&record()), sizeof(VOVA_Data_t));
    }
};

}  // namespace test
