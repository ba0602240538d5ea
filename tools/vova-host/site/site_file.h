#pragma once
// A site: the lines of one vova-host run and the cabinets on them, with the
// run's outputs, as a YAML file (`vova-host --site SITE.yaml`).
//
//   lines:                       # each a serial device or a Modbus TCP endpoint
//     bus-a: {serial: /dev/ttyUSB0, baud: 19200, parity: even, timeout: 500}
//     gateway: {tcp: 10.0.0.5:502, retries: 1}
//   cabinets:                    # each on a declared line, at its own unit
//     - {name: north-1, line: bus-a, unit: 1, interval: 2, settings: north-1.json}
//     - {name: north-2, line: bus-a, unit: 2, settings: {modbusSetting: {slave: 2}}}
//     - {name: yard, line: gateway, unit: 1}
//   records: /var/lib/vova/records  # and records-keep, alarm-log, alarm-log-mode,
//                                   # alarm-log-max-size, alarm-log-keep, history,
//                                   # history-keep, http, http-host, http-config, mqtt,
//                                   # modbus-server (each cabinet then at its unit, or
//                                   # its server-unit)
//
// Read strictly: an unknown or repeated key, a missing field, a value of the
// wrong kind, two cabinets with one name, two cabinets with one unit on one
// line, a line no cabinet uses or a cabinet on a line not declared are each
// told as one line "FILE:LINE: KEY: what is wrong" (tool::InputError).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "line/link_settings.h"
#include "site/output_settings.h"

namespace vh {

struct SiteLine {
    std::string name;
    std::optional<TcpEndpoint> tcp;        // one of the two
    std::optional<SerialEndpoint> serial;
    LinkSettings link;  // timeout, retries, gap; the unit is each cabinet's
    // "FILE:LINE: lines.NAME.tcp", where a site file gives the TCP endpoint.
    std::string endpoint_at;
    // The command line's --simulate (never from a site file): the line is
    // the pseudo-terminal of a simulated cabinet served in process with
    // this scenario ("" the default one); `serial` holds its framing.
    bool simulated = false;
    std::string scenario;
};

struct SiteCabinet {
    std::string name;  // empty only for the command line's cabinet with no --name
    std::string line;
    int unit = 1;
    uint32_t data_id = 5080;
    double interval_s = 1.0;
    Json::Value settings{Json::objectValue};
    std::string settings_from;  // the settings file, or "inline", or "{}"
    std::string settings_at;    // "FILE:LINE: cabinets[N].settings", where the settings are given
    // The unit id the Modbus server answers for it at (server-unit);
    // none: its unit.
    std::optional<int> server_unit;
    // The command line gave no --unit (never from a site file): the unit is
    // the one the device's settings name.
    bool unit_from_settings = false;
};

struct Site {
    std::string file;
    std::string name = "site";  // the gateway's name upstream (its MQTT status)
    std::string plugin;
    std::vector<SiteLine> lines;
    std::vector<SiteCabinet> cabinets;
    OutputSettings outputs;
    // The command line's run of one cabinet (never from a site file): a
    // site of one whose outputs look as they did before sites: record files
    // directly in the records folder, console and alarm log lines without
    // the cabinet's name (CabinetId::named), the MQTT connection named by
    // the cabinet, statistics without a site total.
    bool one_cabinet = false;

    const SiteLine& line_of(const SiteCabinet& cabinet) const;
};

// Throws tool::InputError naming the file, line and key.
Site load_site(const std::string& path);

// The same from text; `file` names it in errors, and relative paths in it
// (settings files) are taken from `directory`.
Site parse_site(const std::string& text, const std::string& file, const std::string& directory);

}  // namespace vh
