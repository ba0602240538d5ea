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

// Loads --plugin (or the default), makes a device and sets it up with
// `settings` and --data-id. Throws tool::InputError naming what failed.
OpenDevice open_device(const RunOptions& options, const Json::Value& settings);

}  // namespace vh
