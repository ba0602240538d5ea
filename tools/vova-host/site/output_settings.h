#pragma once
// Every output of a site, as its settings (the Modbus server for other
// masters among them): what the command line's options
// (options.cpp) and the keys of a site file (site_file.cpp) both fill, and
// the one place the outputs are opened from (run_outputs.h). A field's own
// defaults are the defaults of both.

#include <optional>

#include "live/http_endpoint.h"
#include "mqtt/mqtt_options.h"
#include "outputs/alarm_log.h"
#include "outputs/history_store.h"
#include "outputs/record_files.h"

namespace vh {

struct OutputSettings {
    RecordSettings records;
    AlarmLogSettings alarm_log;
    HistorySettings history;
    std::optional<HttpEndpoint> http;  // the live page, when asked for
    MqttOptions mqtt;
    std::string modbus_server;  // [ADDR:]PORT for other masters (server/); empty: none
};

}  // namespace vh
