#pragma once
// The plugin loaded and a device of it made and set up: what `run` and
// `check` start from (`read` drives the line alone, with no device).

#include <memory>
#include <string>

#include <json/value.h>

#include "host_standin/plugin_library.h"
#include "options.h"

class QRXController;

namespace vh {

struct OpenDevice {
    std::string plugin_path;  // as loaded: a bare file name made "./NAME"
    std::unique_ptr<host::PluginLibrary> library;  // outlives the device
    std::shared_ptr<QRXController> controller;
    host::DevicePtr device;
};

// The plugin to load: `given`, else `fallback`, else the vova.so beside the
// program; a bare file name is made "./NAME", a file here rather than a name
// for the loader to search.
std::string plugin_path(const std::string& given, const std::string& fallback = std::string());

// Loads the plugin at `path`; throws tool::InputError naming it and why not.
std::unique_ptr<host::PluginLibrary> load_plugin(const std::string& path);

// Loads --plugin (or the default), makes a device and sets it up with
// `settings` and --data-id. Throws tool::InputError naming what failed.
OpenDevice open_device(const RunOptions& options, const Json::Value& settings);

}  // namespace vh
