#include "open_device.h"

#include <exception>

#include "host/qrx_controller.h"
#include "json_file.h"
#include "plugin_path.h"

namespace vh {

using tool::InputError;

std::string plugin_path(const std::string& given, const std::string& fallback) {
    std::string path = !given.empty() ? given : !fallback.empty() ? fallback : default_plugin_path();
    if (path.find('/') == std::string::npos) path = "./" + path;
    return path;
}

std::unique_ptr<host::PluginLibrary> load_plugin(const std::string& path) {
    try {
        return std::make_unique<host::PluginLibrary>(path);
    } catch (const host::PluginError& e) {
        throw InputError("--plugin " + path + ": " + e.what());
    }
}

OpenDevice open_device(const RunOptions& options, const Json::Value& settings) {
    OpenDevice opened;
    opened.plugin_path = plugin_path(options.plugin);
    opened.library = load_plugin(opened.plugin_path);
    try {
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
