#pragma once
// The plugin loaded and a cabinet's device made of it and set up: what a
// run (every cabinet of its site), `check` and `check --site` start from
// (`read` drives the line alone, with no device).

#include <memory>
#include <string>

#include "host_standin/device_observer.h"
#include "host_standin/plugin_library.h"
#include "round/round_output.h"
#include "site/site_file.h"

class QRXController;

namespace vh {

// The plugin to load: `given`, else `fallback`, else the vova.so beside the
// program; a bare file name is made "./NAME", a file here rather than a name
// for the loader to search.
std::string plugin_path(const std::string& given, const std::string& fallback = std::string());

// Loads the plugin at `path`; throws tool::InputError naming it and why not.
std::unique_ptr<host::PluginLibrary> load_plugin(const std::string& path);

struct CabinetDevice {
    std::shared_ptr<QRXController> controller;
    host::DevicePtr device;
    // Its name (the cabinet's, or for the command line's cabinet without
    // --name its endpoint and unit: "simulated-1", "ttyUSB0-1",
    // "10.0.0.5-502-1"), endpoint and unit (the cabinet's, or its
    // settings' slave).
    CabinetId id;
};

// The cabinet's device, made from `library` (loaded from `plugin`) and set
// up with the cabinet's settings and data id; `observer` (when given) is
// told of its calls from then on. Throws tool::InputError naming what failed
// (by its place in the site file, for a site's cabinet).
CabinetDevice make_device(const Site& site, const SiteCabinet& cabinet,
                          const host::PluginLibrary& library, const std::string& plugin,
                          host::DeviceObserver* observer = nullptr);

}  // namespace vh
