#pragma once
// A device plugin loaded into this process, as the host loads it: dlopen,
// then the exported get_providers, then devices from its first provider.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_framework.h"
#include "host_standin/device_access.h"

namespace host {

// The one entry a plugin exports, under its plain C name.
using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();

struct PluginError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Devices are destroyed through their virtual destructor, as the host does.
struct DeviceDeleter {
    void operator()(QRXSPDevice* device) const { delete device; }
};
using DevicePtr = std::unique_ptr<SPModbus, DeviceDeleter>;

class PluginLibrary {
public:
    // Throws PluginError with dlopen's or dlsym's own words.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    std::vector<std::shared_ptr<Provider>> providers() const { return entry_(); }

    // A new device from the plugin's first provider. Every device must be
    // gone before the library is.
    DevicePtr make_device() const;

private:
    void* handle_ = nullptr;
    get_providers_fn entry_ = nullptr;
};

}  // namespace host
