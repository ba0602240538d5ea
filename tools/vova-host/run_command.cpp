/*
 * Turns the command line's options into a site with one line and one cabinet, then hands it to
 * run_site, so a single cabinet takes the same path as a whole site. Settings are loaded during
 * the conversion, so an exception from that stops the run before run_site is entered.
 */
#include "run_command.h"

#include "settings_check.h"
#include "site_command.h"

namespace vh {

Site one_cabinet_site(const RunOptions& options) {
    Site site;
    site.one_cabinet = true;
    SiteLine& line = site.lines.emplace_back();
    line.name = "line";
    line.tcp = options.tcp;
    line.serial = options.serial;
    line.link = options.link;
    line.simulated = options.simulate;
    line.scenario = options.scenario;
    // A simulated line given no serial settings gets default ones; those given are kept.
    if (options.simulate && !line.serial) line.serial.emplace();

    SiteCabinet& cabinet = site.cabinets.emplace_back();
    cabinet.line = line.name;
    cabinet.data_id = options.data_id;
    cabinet.interval_s = options.interval_s;
    cabinet.settings = load_settings(options.settings);
    cabinet.settings_at = options.settings;
    // Without a unit option this is true and unit holds 1; with unit 7 it is false and unit holds
    // 7.
    cabinet.unit_from_settings = !options.unit;
    cabinet.unit = options.unit.value_or(1);
    cabinet.name = options.name;  // none: named by its endpoint and unit

    site.name = options.name;
    site.plugin = options.plugin;
    site.records = options.records;
    site.records_keep = options.records_keep;
    site.alarm_log = options.alarm_log;
    site.alarm_log_mode = options.alarm_log_mode;
    site.alarm_log_max_size = options.alarm_log_max_size;
    site.alarm_log_keep = options.alarm_log_keep;
    site.history = options.history;
    site.history_keep = options.history_keep;
    site.mqtt = options.mqtt;
    site.modbus_server = options.modbus_server;
    return site;
}

int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes) {
    return run_site(one_cabinet_site(options), options, out, notes);
}

}  // namespace vh
