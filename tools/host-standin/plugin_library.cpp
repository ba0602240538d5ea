/*
 * Loads a plugin, keeps the address of its get_providers function, and makes devices through the
 * first provider that function returns.
 */
#include "host_standin/plugin_library.h"

#include <dlfcn.h>

namespace host {

PluginLibrary::PluginLibrary(const std::string& path) {
    // RTLD_NOW resolves every function now, so a missing one fails here and not in a later device
    // call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw PluginError(dlerror());
    void* entry = dlsym(handle_, "get_providers");
    if (entry == nullptr) {
        // Copied before dlclose, which may replace dlerror's text. The destructor does not run
        // after a throw here, hence the explicit close.
        const std::string why = dlerror();
        dlclose(handle_);
        throw PluginError(why);
    }
    entry_ = reinterpret_cast<get_providers_fn>(entry);
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

DevicePtr PluginLibrary::make_device() const {
    const auto list = providers();
    if (list.empty()) throw PluginError("the plugin offers no provider");
    const auto* provider = dynamic_cast<const QRXSPDeviceProvider*>(list.front().get());
    if (provider == nullptr) throw PluginError("the plugin's provider makes no serial devices");
    QRXSPDevice* device = provider->create();
    auto* modbus = dynamic_cast<SPModbus*>(device);
    // A null device also ends up here; deleting null does nothing.
    if (modbus == nullptr) {
        delete device;
        throw PluginError("the plugin's device is not a Modbus device");
    }
    return DevicePtr(modbus);
}

}  // namespace host
