#pragma once
// vova-host's command line.
//
//   vova-host [--plugin PATH] (--simulate | --tcp HOST[:PORT] | --serial DEVICE ...) [...]
//   vova-host decode FILE
//   vova-host read (--tcp HOST[:PORT] | --serial DEVICE ...) START [COUNT]
//   vova-host check [--plugin PATH] [--settings FILE] [link options]
//   vova-host check-plugin VOVA_SO [--sysroot ROOT] [--host FILE]...

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "outputs/alarm_log.h"
#include "outputs/console_report.h"
#include "line/modbus_link.h"
#include "mqtt/mqtt_options.h"
#include "fit/plugin_fit.h"

namespace vh {

// Where --http serves the live page.
struct HttpEndpoint {
    std::string address = "127.0.0.1";  // an IP address, or "localhost"
    int port = 0;  // 0: any free port
    std::vector<std::string> hosts;  // --http-host: names Host: may give besides the address
    std::string config;  // --http-config: HTTPS and users (live/web_config.h); empty: none
};

// "[ADDR:]PORT", "[IPv6]:PORT"; the address defaults to 127.0.0.1. Throws
// tool::InputError.
HttpEndpoint parse_http_endpoint(const std::string& text);

struct RunOptions {
    std::string plugin;  // empty: the vova.so beside the program
    bool simulate = false;
    std::string scenario;  // with --simulate
    std::optional<TcpEndpoint> tcp;
    std::optional<SerialEndpoint> serial;
    std::optional<int> unit;  // else the device's settings say, else 1
    uint32_t data_id = 5080;
    std::string settings;  // empty: {}
    unsigned rounds = 0;   // rounds attempted, completed or not; 0: until stopped
    unsigned max_failures = 0;  // consecutive failed rounds that end the run; 0: no limit
    double interval_s = 1.0;
    LinkSettings link;
    Format format = Format::kText;
    std::string records;
    uint64_t records_keep = 0;  // record files kept (per cabinet folder); 0: all
    std::string alarm_log;
    AlarmLogMode alarm_log_mode = AlarmLogMode::kCalls;
    uint64_t alarm_log_max_size = 0;  // bytes before the log is rotated; 0: never
    unsigned alarm_log_keep = 5;      // rotated alarm logs kept
    std::string history;
    std::optional<HttpEndpoint> http;  // the live page, when asked for
    std::vector<std::string> site_http_hosts;  // --http-host with --site: besides the site file's
    std::string modbus_server;  // --modbus-server [ADDR:]PORT; empty: none (server/)
    unsigned long history_keep = 0;  // rows kept per cabinet; 0: all
    bool trace = false;  // each request and reply frame on standard error
    bool quiet = false;  // only errors and the statistics
    std::string name;  // the cabinet's name upstream; empty: from the endpoint and unit
    MqttOptions mqtt;
    std::string site;  // --site: the site file; then the cabinet and output options are its
};

// vova-host read: holding registers START to START + COUNT - 1, protocol
// addresses as they go on the line.
struct RawRead {
    int start = 0;
    int count = 1;
};

struct Command {
    enum class Kind { kRun, kDecode, kRead, kCheck, kCheckPlugin, kHelpShown };
    Kind kind = Kind::kRun;
    RunOptions run;  // also the link and device of read and check
    std::string decode_file;
    RawRead read;
    FitInput fit;
};

// Throws tool::InputError (one line) for anything it cannot take; prints
// the help to `out` when asked for it.
Command parse_command_line(int argc, char** argv, std::ostream& out);

}  // namespace vh
