/*
 * Loads the plugin and builds a cabinet's device from it, ready to be polled. plugin_path picks
 * the file, load_plugin opens it, and make_device creates the device, initialises it with a new
 * controller and gives it an identity. Plugin errors are rethrown as InputError, worded by whether
 * the site has one cabinet or several.
 */
#include "open_device.h"

#include <exception>

#include "host/qrx_controller.h"
#include "host_standin/device_access.h"
#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "plugin_path.h"
#include "whole_lines.h"

namespace vh {

namespace {

using tool::InputError;

// The last return reads line.serial untested, so a line that is neither simulated nor TCP must
// have it set.
std::string endpoint_of(const SiteLine& line) {
    if (line.simulated) return "simulated";
    if (line.tcp) return line.tcp->host + ":" + std::to_string(line.tcp->port);
    return line.serial->device;
}

// The name of a cabinet that has none (the command line's, without --name):
// "simulated-1", "ttyUSB0-1", "10.0.0.5-502-1", its endpoint and unit.
std::string default_name(const SiteLine& line, int unit) {
    // For a serial device without a slash, rfind gives npos and npos + 1 wraps to 0, which keeps
    // the whole text.
    std::string where;
    if (line.simulated)
        where = "simulated";
    else if (line.tcp)
        where = line.tcp->host + "-" + std::to_string(line.tcp->port);
    else
        where = line.serial->device.substr(line.serial->device.rfind('/') + 1);
    return topic_level(where + "-" + std::to_string(unit));
}

}  // namespace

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

CabinetDevice make_device(const Site& site, const SiteCabinet& cabinet,
                          const host::PluginLibrary& library, const std::string& plugin,
                          host::DeviceObserver* observer) {
    CabinetDevice made;
    // Empty for a single cabinet, whose user has no site file to look in.
    const std::string where =
        site.one_cabinet ? std::string() : site.file + ": cabinet " + cabinet.name + ": ";
    try {
        made.device = library.make_device();
    } catch (const host::PluginError& e) {
        throw InputError((site.one_cabinet ? "--plugin " + plugin + ": " : where) + e.what());
    }
    made.controller = std::make_shared<QRXController>();
    bool accepted = false;
    try {
        // The tag lasts only for this block, so it is gone before either error below is thrown.
        const tool::LineTag tag(site.one_cabinet ? std::string() : cabinet.name + ": ");
        accepted = made.device->Init(made.controller, cabinet.data_id, cabinet.settings);
    } catch (const std::exception& e) {
        throw InputError(where + "the device failed on its settings: " + e.what());
    }
    if (!accepted)
        throw InputError(where + "the device refused its settings" +
                         (cabinet.settings_from.empty() ? "" : " (" + cabinet.settings_from + ")"));
    if (observer != nullptr) host::set_observer(*made.device, observer);
    const SiteLine& line = site.line_of(cabinet);
    // The slave can be asked for only after Init, which hands the device its settings.
    const int unit = cabinet.unit_from_settings ? host::slave_id(*made.device) : cabinet.unit;
    // A given name is used as it stands; only the default one goes through topic_level.
    made.id = CabinetId{cabinet.name.empty() ? default_name(line, unit) : cabinet.name,
                        endpoint_of(line), unit, !site.one_cabinet};
    return made;
}

}  // namespace vh
