#include "run_outputs.h"

#include <chrono>
#include <cmath>
#include <string>

#include "host/sp_modbus.h"
#include "json_file.h"
#include "line/modbus_link.h"

namespace vh {

using tool::InputError;

namespace {

// The cabinet as the history knows it: where it is reached, and its unit.
Cabinet cabinet_of(const RunOptions& options, int unit) {
    if (options.simulate) return Cabinet{"simulated", unit};
    if (options.tcp) return Cabinet{options.tcp->host + ":" + std::to_string(options.tcp->port), unit};
    return Cabinet{options.serial->device, unit};
}

// The cabinet's name upstream when --name gives none: "simulated-1",
// "ttyUSB0-1", "10.0.0.5-502-1" (endpoint and unit).
std::string default_cabinet_name(const RunOptions& options, int unit) {
    std::string where;
    if (options.simulate)
        where = "simulated";
    else if (options.tcp)
        where = options.tcp->host + "-" + std::to_string(options.tcp->port);
    else
        where = options.serial->device.substr(options.serial->device.rfind('/') + 1);
    return topic_level(where + "-" + std::to_string(unit));
}

}  // namespace

void open_local_outputs(const RunOptions& options, Outputs& outputs) {
    if (!options.records.empty()) outputs.files.emplace(options.records, options.records_keep);
    if (!options.alarm_log.empty()) {
        AlarmLogSettings log;
        log.path = options.alarm_log;
        log.mode = options.alarm_log_mode;
        log.max_size = options.alarm_log_max_size;
        log.keep = options.alarm_log_keep;
        outputs.alarm_log.emplace(log);
    }
    if (options.http) {
        outputs.live_site.emplace();
        const WebConfig web =
            options.http->config.empty() ? WebConfig{} : load_web_config(options.http->config);
        try {
            outputs.live_server.emplace(*outputs.live_site, options.http->address, options.http->port,
                                        options.http->hosts, web);
        } catch (const InputError&) {
            throw;  // names the web configuration itself
        } catch (const std::runtime_error& e) {
            throw InputError(std::string("--http ") + e.what());
        }
    }
}

void reopen_logs(Outputs& outputs) {
    if (!outputs.alarm_log) return;
    if (outputs.alarm_log->reopen())
        outputs.console.note("vova-host: SIGHUP: alarm log " + outputs.alarm_log->path() +
                             " opened again");
    else
        outputs.console.problem("vova-host: SIGHUP: " + outputs.alarm_log->last_error() +
                                "; the log goes on in the file it had");
}

void open_cabinet_outputs(const RunOptions& options, int unit, Outputs& outputs) {
    try {
        if (!options.history.empty())
            outputs.history.emplace(options.history, cabinet_of(options, unit),
                                    options.history_keep);
    } catch (const HistoryError& e) {
        throw InputError(e.what());
    }
    const std::string cabinet =
        options.name.empty() ? default_cabinet_name(options, unit) : options.name;
    if (outputs.live_site)
        outputs.live = &outputs.live_site->add(
            cabinet, std::chrono::milliseconds(
                         static_cast<long long>(std::llround(options.interval_s * 1000.0))));
    if (!options.mqtt.enabled()) return;
    MqttOptions mqtt = options.mqtt;
    if (mqtt.queue.empty())
        mqtt.queue = options.history.empty() ? "vova-mqtt-queue-" + topic_level(cabinet) + ".sqlite"
                                             : options.history + ".mqtt-queue";
    ConsoleReport& console = outputs.console;
    outputs.uplink = std::make_unique<MqttUplink>(
        mqtt, cabinet, [&console](const std::string& text) { console.note(text); });
    console.note("vova-host: MQTT to " + mqtt.url + " as " + topic_level(cabinet) + ", queue " +
                 mqtt.queue);
    if (outputs.live)
        outputs.live->show_upstream([&uplink = *outputs.uplink] { return uplink.figures(); });
}

void restore_newest(SPModbus& device, HistoryStore& history, DeviceCalls& calls,
                    const ModbusLink& link, OutputFanout& fanout, ConsoleReport& console) {
    std::optional<StoredRecord> stored;
    try {
        stored = history.newest(device.DataId());
    } catch (const HistoryError& e) {
        throw InputError(e.what());
    }
    if (!stored) return;
    calls.begin_round();
    if (device.LoadFromCache(reinterpret_cast<const unsigned char*>(stored->image.data()),
                             static_cast<int>(stored->image.size())) != 1) {
        console.problem("vova-host: the device refused the stored record of " +
                        std::to_string(stored->image.size()) + " bytes");
        return;
    }
    RoundEnd end = calls.end_round(RoundFacts{}, "", link.counters());
    end.restored_at = stored->saved_at;
    fanout.round_ended(end);
}

}  // namespace vh
