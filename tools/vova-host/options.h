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

#include "outputs/console_report.h"
#include "line/modbus_link.h"
#include "fit/plugin_fit.h"
#include "site/output_settings.h"

namespace vh {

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
    bool trace = false;  // each request and reply frame on standard error
    bool quiet = false;  // only errors and the statistics
    std::string name;  // the cabinet's name upstream; empty: from the endpoint and unit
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
    OutputSettings outputs;  // the one cabinet's outputs (none with --site: the file's)
    std::vector<std::string> site_http_hosts;  // --http-host with --site: added to the file's http
    std::string decode_file;
    RawRead read;
    FitInput fit;
};

// Throws tool::InputError (one line) for anything it cannot take; prints
// the help to `out` when asked for it.
Command parse_command_line(int argc, char** argv, std::ostream& out);

}  // namespace vh
