#include "open_device.h"

#include <exception>

#include "host/qrx_controller.h"
#include "json_file.h"
#include "plugin_path.h"

namespace vh {

using tool::InputError;

OpenDevice open_device(const RunOptions& options, const Json::Value& settings) {
    OpenDevice opened;
    opened.plugin_path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    // A bare file name is a file here, not a name for the loader to search.
    if (opened.plugin_path.find('/') == std::string::npos)
        opened.plugin_path = "./" + opened.plugin_path;
    try {
        opened.library = std::make_unique<host::PluginLibrary>(opened.plugin_path);
        opened.device = opened.library->make_device();
    } catch (const host::PluginError& e) {
        throw InputError("--plugin " + opened.plugin_path + ": " + e.what());
    }
    opened.controller = std::make_shared<QRXController>();
    bool accepted = false;
    try {
        accepted = opened.device->Init(opened.controller, options.data_id, settings);
    } catch (const std::exception& e) {
        throw InputError("the device failed on its settings: " + std::string(e.what()));
    }
    if (!accepted) throw InputError("the device refused its settings");
    return opened;
}

}  // namespace vh
