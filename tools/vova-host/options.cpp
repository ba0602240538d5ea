/*
 * Turns the command line into a checked Command. CLI11 options write either straight into the
 * Command or into local variables that need converting. After the parse come the rules CLI11 was
 * not given, such as address ranges that depend on the kind of line, and then the conversions. The
 * decode and check-plugin subcommands return before those steps, while read, check and a plain run
 * go through them. Errors from the parser and from these checks leave as InputError.
 */
#include "options.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <system_error>

#include <CLI/CLI.hpp>

#include "json_file.h"
#include "host_name.h"
#include "line/host_port.h"
#include "line/serial_line.h"
#include "number_options.h"
#include "server/register_server.h"

namespace vh {

namespace {

using tool::InputError;

// "HOST[:PORT]", "[IPv6]:PORT" or a bare IPv6 address.
TcpEndpoint tcp_endpoint(const std::string& text) {
    const HostPort parts = split_host_port("--tcp", text, text, "HOST[:PORT]", true);
    TcpEndpoint endpoint;
    endpoint.host = parts.host;
    // With no port in the text, the endpoint keeps the default it was created with.
    if (!parts.port.empty()) endpoint.port = port_number("--tcp", parts.port);
    return endpoint;
}

}  // namespace

namespace {

// "N", "E", "O" or "none", "even", "odd", in any case.
char parity_letter(const std::string& text) {
    std::string word = text;
    // tolower is undefined for negative values, hence the unsigned char parameter. The change is
    // made on a copy, so the error below can quote the text as typed.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "n" || word == "none") return 'N';
    if (word == "e" || word == "even") return 'E';
    if (word == "o" || word == "odd") return 'O';
    throw InputError("--parity: \"" + text + "\" is not none, even or odd (N, E, O)");
}

// Shown with kHangUp as the footer of --help. Scripts and service managers may rely on these
// numbers, so this text has to change whenever the statuses do.
constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0        every round asked for completed and every output was written\n"
    "  1        rounds failed or outputs were not written (communication or storage\n"
    "           faults, or a fault retrying cannot mend), or MQTT messages were dropped\n"
    "  2        bad usage or input, found before any polling: what must be changed\n"
    "           before a restart can help (bad options or files, a path that can\n"
    "           never work, a --serial that is not a serial device or may not be\n"
    "           opened, a --tcp name that does not resolve, an output in use by\n"
    "           another run). A serial device not there yet and a history database\n"
    "           held by another program are waited for, not refused\n"
    "  130/143  stopped by SIGINT/SIGTERM (statistics printed); a second signal ends\n"
    "           at once\n";

constexpr const char* kHangUp =
    "\nSIGHUP: when the round under way ends, the alarm log is opened again by its name\n"
    "(after logrotate renamed it) and the statistics so far are printed; polling goes on.\n";

// The --mqtt... options and --name (the cabinet's name).
void add_mqtt_options(CLI::App& app, MqttOptions& mqtt, std::string& name) {
    app.add_option("--name", name,
                   "the cabinet's name in MQTT topics (default: from the endpoint and unit)");
    app.add_option("--mqtt", mqtt.url,
                   "send records and alarm changes to the MQTT broker at mqtt://HOST[:PORT] "
                   "(or mqtts://HOST[:PORT] for TLS)");
    app.add_option("--mqtt-topic", mqtt.topic_prefix, "the topics' prefix")->capture_default_str();
    app.add_option("--mqtt-client-id", mqtt.client_id,
                   "the MQTT client id (default: vova-host- and the cabinet's name)");
    app.add_option("--mqtt-user", mqtt.user, "the MQTT user name");
    app.add_option("--mqtt-password-file", mqtt.password_file,
                   "a file whose first line is the MQTT password");
    app.add_option("--mqtt-tls-ca", mqtt.tls_ca,
                   "connect with TLS, checking the broker against this CA certificate file");
    app.add_option("--mqtt-queue", mqtt.queue,
                   "the SQLite file of messages not yet acknowledged by the broker (default: "
                   "HISTORY.mqtt-queue beside --history, else vova-mqtt-queue-NAME.sqlite in the "
                   "working directory)");
    app.add_option("--mqtt-queue-max", mqtt.queue_max,
                   "the most messages kept while the broker is away; beyond it the oldest are "
                   "dropped")
        ->capture_default_str()
        ->check(tool::whole_number(1, 100000000));
    // Fractions of a second are accepted, and the wait is bounded at 3600 seconds, one hour.
    app.add_option("--mqtt-drain", mqtt.drain_s,
                   "at the end of a run, seconds to wait for a broker that is away to come back "
                   "and take what is queued")
        ->capture_default_str()
        ->check(tool::finite_number(0.0, 3600.0));
}

}  // namespace

Command parse_command_line(int argc, char** argv, std::ostream& out) {
    CLI::App app("Runs the vova plugin against a cabinet over Modbus and shows what it publishes",
                 "vova-host");
    app.footer(std::string(kExitStatuses) + kHangUp);
    Command command;
    RunOptions& run = command.run;
    OutputSettings& outputs = command.outputs;
    // These locals take options whose final form differs from what is typed. CLI11 holds
    // references to them, so they must stay alive until app.parse returns; their initial values
    // are the defaults.
    std::string tcp;
    std::string serial;
    SerialEndpoint line;
    std::string parity = "N";
    int unit = 1;
    int timeout_ms = 1000;
    int gap_ms = 0;
    std::string format = "text";

    app.set_version_flag("--version", "vova-host " VOVA_VERSION, "print the version and exit");
    app.add_flag("-v,--trace", run.trace,
                 "show each Modbus request and reply frame on standard error");
    app.add_flag("-q,--quiet", run.quiet, "print only errors and the statistics");
    app.add_option("--plugin", run.plugin,
                   "the plugin to load (default: vova.so beside vova-host)");
    auto* simulate =
        app.add_flag("--simulate", run.simulate,
                     "poll a simulated cabinet run in this process over a pseudo-terminal (RTU)");
    auto* tcp_option =
        app.add_option("--tcp", tcp, "poll over Modbus TCP at HOST[:PORT] (port 502 by default)");
    auto* serial_option =
        app.add_option("--serial", serial, "poll over Modbus RTU on this serial device");
    // excludes works in both directions in CLI11, so these two lines cover all three pairs of
    // --simulate, --tcp and --serial.
    simulate->excludes(tcp_option)->excludes(serial_option);
    tcp_option->excludes(serial_option);
    // The check only bounds the number; whether the serial driver has that speed is tested after
    // the parse.
    auto* baud = app.add_option("--baud", line.baud, "serial speed, one the serial driver has")
                     ->capture_default_str()
                     ->check(tool::whole_number(1, 4000000));
    auto* parity_option =
        app.add_option("--parity", parity, "serial parity: none, even or odd (or N, E, O)")
            ->capture_default_str();
    auto* data_bits = app.add_option("--data-bits", line.data_bits, "serial data bits")
                          ->capture_default_str()
                          ->check(CLI::IsMember({5, 6, 7, 8}));
    auto* stop_bits = app.add_option("--stop-bits", line.stop_bits, "serial stop bits")
                          ->capture_default_str()
                          ->check(CLI::IsMember({1, 2}));
    // The framing options clash with --tcp but not with --simulate, because the simulated line is
    // serial too and takes its framing from them.
    for (auto* option : {baud, parity_option, data_bits, stop_bits}) option->excludes(tcp_option);
    auto* scenario = app.add_option("--scenario", run.scenario,
                                    "with --simulate: a JSON scenario for the simulated cabinet");
    scenario->needs(simulate);
    // 0 to 255 is the widest range, the one for TCP; serial lines are narrowed to 1 to 247 after
    // the parse. The option object is kept so that a given --unit 1 can be told from the default
    // 1.
    auto* unit_option =
        app.add_option("--unit", unit,
                       "Modbus unit address (default: the settings' modbusSetting.slave, else 1)")
            ->check(tool::whole_number(0, 255));
    app.add_option("--data-id", run.data_id, "the device's data id")
        ->capture_default_str()
        ->check(tool::whole_number(0, UINT32_MAX));
    app.add_option("--settings", run.settings, "the device's JSON settings (default {})");
    app.add_option("--rounds", run.rounds,
                   "stop after this many rounds, completed or failed (0: until stopped)")
        ->capture_default_str()
        ->check(tool::whole_number(0, UINT_MAX));
    app.add_option("--max-failures", run.max_failures,
                   "end the run after this many failed rounds in a row (0: no limit)")
        ->capture_default_str()
        ->check(tool::whole_number(0, UINT_MAX));
    app.add_option("--interval", run.interval_s, "seconds from one round's start to the next")
        ->capture_default_str()
        ->check(tool::finite_number(0.0, 86400.0));
    app.add_option("--timeout", timeout_ms, "milliseconds to wait for each answer")
        ->capture_default_str()
        ->check(tool::whole_number(1, 600000));
    app.add_option("--retries", run.link.retries, "repeats of a read that got no good answer")
        ->capture_default_str()
        ->check(tool::whole_number(0, 100));
    app.add_option("--gap", gap_ms, "milliseconds of quiet between two requests")
        ->capture_default_str()
        ->check(tool::whole_number(0, 60000));
    app.add_option("--format", format, "text or json")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}));
    auto* records = app.add_option("--records", outputs.records.folder,
                                   "write each published record to this directory");
    app.add_option("--records-keep", outputs.records.keep,
                   "keep only the newest N record files in the directory, removing the oldest "
                   "(0: keep all)")
        ->capture_default_str()
        ->check(tool::whole_number(0, UINT32_MAX))
        ->needs(records);
    auto* alarm_log = app.add_option(
        "--alarm-log", outputs.alarm_log.path,
        "log the alarm signal calls to this file, one JSON line each (see --alarm-log-mode)");
    // IsMember compares text, so the mode is held as its name here and turned back into the enum
    // after the parse.
    std::string log_mode = alarm_log_mode_name(outputs.alarm_log.mode);  // the settings' default
    app.add_option("--alarm-log-mode", log_mode,
                   "calls: every signal call of every round (812 lines a round, the "
                   "integrator's log); changes: only the calls that begin or end an alarm")
        ->capture_default_str()
        ->check(CLI::IsMember({"calls", "changes"}))
        ->needs(alarm_log);
    // transform rather than check, because the text itself is rewritten before it is stored as a
    // number: "10M" becomes 10 * 1024 * 1024 = 10485760.
    auto* max_size =
        app.add_option("--alarm-log-max-size", outputs.alarm_log.max_size,
                       "rotate the alarm log before it grows past SIZE bytes (K, M, G: 1024, "
                       "1024^2, 1024^3; e.g. 10M), as logrotate does: FILE.1 is the newest "
                       "rotated file (0: never)")
            ->capture_default_str()
            ->transform(tool::byte_size(4096, 1ULL << 40))
            ->needs(alarm_log);
    // The needs form a chain: this option asks for --alarm-log-max-size, which in turn asks for
    // --alarm-log, since without rotation there are no old logs to keep.
    app.add_option("--alarm-log-keep", outputs.alarm_log.keep,
                   "rotated alarm logs kept, FILE.1 to FILE.N; the oldest is removed")
        ->capture_default_str()
        ->check(tool::whole_number(1, 1000))
        ->needs(max_size);
    auto* history = app.add_option("--history", outputs.history.path,
                                   "store history in this SQLite database and restore from it");
    app.add_option("--history-keep", outputs.history.keep,
                   "keep the newest N history rows of the cabinet (0: all)")
        ->capture_default_str()
        ->check(tool::whole_number(0, INT64_MAX))
        ->needs(history);
    // Must come before the --site loop below, which looks the MQTT options and --name up by name.
    add_mqtt_options(app, outputs.mqtt, run.name);

    std::string http;
    // The option objects of the --http group are kept so that later code can ask whether each was
    // given, which an empty string alone would not tell.
    auto* http_option = app.add_option(
        "--http", http,
        "serve the live page on [ADDR:]PORT (address 127.0.0.1 unless given; port 0: "
        "any free one)");
    std::vector<std::string> http_hosts;
    auto* http_host_option = app.add_option(
        "--http-host", http_hosts,
        "a name the live page may be asked for in Host: besides its address, e.g. the "
        "machine's DNS name (repeatable; with --site, besides the file's http-host); any "
        "other is refused (421)");
    std::string http_config;
    auto* http_config_option = app.add_option(
        "--http-config", http_config,
        "the live page's web configuration, as Prometheus exporters read theirs (YAML: "
        "tls_server_config with cert_file and key_file for HTTPS, basic_auth_users mapping "
        "users to bcrypt hashes; see docs/gateway.md)");

    auto* modbus_server = app.add_option(
        "--modbus-server", outputs.modbus_server,
        "answer other Modbus TCP masters on [ADDR:]PORT from each cabinet's last round "
        "(read-only, function 3; address 127.0.0.1 unless given; see docs/gateway.md)");

    auto* site = app.add_option(
        "--site", run.site,
        "run a site: the lines, cabinets and outputs of this YAML file (see docs/gateway.md); "
        "--rounds, --max-failures, --plugin, --format, --quiet and --trace still apply");
    // Options describing a cabinet or its outputs clash with --site, as the site file sets those.
    // get_option throws for a name not registered yet, so the loop must follow the declarations. A
    // new cabinet option has to be added to the list, or it would be accepted beside --site
    // without complaint. --http-host is absent because its names are passed on to the site.
    for (const char* own : {"--simulate", "--tcp", "--serial", "--baud", "--parity", "--data-bits",
                            "--stop-bits", "--scenario", "--unit", "--data-id", "--settings",
                            "--interval", "--timeout", "--retries", "--gap", "--records",
                            "--records-keep", "--alarm-log", "--alarm-log-mode",
                            "--alarm-log-max-size", "--alarm-log-keep", "--history", "--history-keep", "--http", "--name",
                            "--mqtt", "--mqtt-topic", "--mqtt-client-id", "--mqtt-user",
                            "--mqtt-password-file", "--mqtt-tls-ca", "--mqtt-queue",
                            "--mqtt-queue-max", "--mqtt-drain", "--http-config", "--modbus-server"})
        site->excludes(app.get_option(own));

    auto* decode =
        app.add_subcommand("decode", "print a 5,445-byte record file as JSON, every field by name");
    decode->add_option("FILE", command.decode_file, "the record file")->required();
    auto* read = app.add_subcommand(
        "read", "read holding registers START.. (protocol addresses) and print each as decimal, "
                "hex and signed; give --tcp or --serial");
    read->add_option("START", command.read.start, "the first register's protocol address")
        ->required()
        ->check(tool::whole_number(0, 65535));
    read->add_option("COUNT", command.read.count, "how many registers (1 to 125, default 1)")
        ->check(tool::whole_number(1, 125));
    // Lets the main command's options follow the subcommand, as in "read --tcp HOST 100 2";
    // otherwise --tcp would have to stand before "read".
    read->fallthrough();
    auto* check = app.add_subcommand(
        "check", "load the plugin and the settings, say what a round would poll, and exit "
                 "(nothing goes on the line)");
    check->fallthrough();
    auto* check_plugin = app.add_subcommand(
        "check-plugin",
        "say whether a vova.so fits a controller's root file system and host, before loading it");
    check_plugin->add_option("VOVA_SO", command.fit.plugin, "the plugin to check")->required();
    check_plugin->add_option("--sysroot", command.fit.root,
                      "a copy of the controller's root file system, or a sysroot")
        ->capture_default_str();
    // A vector option may otherwise take several values in a row and swallow the VOVA_SO after it.
    // expected(1) gives each --host one value, and take_all keeps the values of repeated ones.
    check_plugin->add_option("--host", command.fit.hosts,
                      "the host program or one of its libraries (repeatable)")
        ->expected(1)
        ->take_all();
    // No subcommand at all is valid and means a run, which is why Command::kind starts as kRun.
    app.require_subcommand(0, 1);

    try {
        // Asking for help or the version also ends the parse with an exception. Both types derive
        // from ParseError, so their handlers must come before the general one, or --help would be
        // reported as an input error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        command.kind = Command::Kind::kHelpShown;
        return command;
    } catch (const CLI::CallForVersion&) {
        out << app.version() << std::endl;
        // The version counts as help shown: the text is already printed and the caller has nothing
        // left to run.
        command.kind = Command::Kind::kHelpShown;
        return command;
    } catch (const CLI::ParseError& e) {
        throw InputError(e.what());
    }

    // decode and check-plugin use no line and no outputs, so they return here. Their Command still
    // has the defaults in fields that are filled further down, such as run.link.timeout.
    if (decode->parsed()) {
        command.kind = Command::Kind::kDecode;
        return command;
    }
    if (check_plugin->parsed()) {
        command.kind = Command::Kind::kCheckPlugin;
        return command;
    }
    if (read->parsed()) {
        command.kind = Command::Kind::kRead;
        if (run.simulate)
            throw InputError("read: --simulate has no line to read; give --tcp or --serial");
        if (!run.site.empty()) throw InputError("read: give --tcp or --serial, not --site");
        if (tcp.empty() && serial.empty())
            throw InputError("read: give --tcp HOST[:PORT] or --serial DEVICE");
        // The last register read is start + count - 1 and may be at most 65535. Start 65535 with
        // count 1 gives 65536 and passes; with count 2 it gives 65537 and is refused as "65535 to
        // 65536".
        if (command.read.start + command.read.count > 65536)
            throw InputError("read: registers " + std::to_string(command.read.start) + " to " +
                             std::to_string(command.read.start + command.read.count - 1) +
                             " go past 65535");
    } else if (check->parsed()) {
        // check may go without any line, since it sends nothing; the demand for one in the next
        // branch applies to a plain run only.
        command.kind = Command::Kind::kCheck;
    } else if (!run.simulate && tcp.empty() && serial.empty() && run.site.empty()) {
        throw InputError("give one of --simulate, --tcp HOST[:PORT], --serial DEVICE or --site FILE");
    }
    if (!tcp.empty()) run.tcp = tcp_endpoint(tcp);
    // The parsed endpoint is not kept. The call is there to have a malformed address refused now,
    // while outputs.modbus_server goes on as text.
    if (modbus_server->count() > 0) parse_server_endpoint(outputs.modbus_server, "--modbus-server");
    // Done before the branches below, so the names are checked the same way whether they go to a
    // site or to the --http endpoint.
    for (const std::string& name : http_hosts)
        if (!tool::is_host_name(name))
            throw InputError("--http-host: \"" + name + "\" is not a host name");
    if (!run.site.empty()) {
        command.site_http_hosts = http_hosts;  // the site file's http says where
    } else if (http_option->count() > 0) {
        // This assignment creates the optional, so hosts and config can be filled in only after
        // it.
        outputs.http = parse_http_endpoint(http);
        outputs.http->hosts = http_hosts;
        if (http_config_option->count() > 0) {
            // An empty config means no web configuration, so letting "" through, say from an unset
            // shell variable, would serve the page without the HTTPS and users that were asked
            // for.
            if (http_config.empty()) throw InputError("--http-config: give a file, not an empty value");
            outputs.http->config = http_config;
        }
    } else if (http_host_option->count() > 0) {
        throw InputError("--http-host: give --http too");
    } else if (http_config_option->count() > 0) {
        throw InputError("--http-config: give --http too");
    }
    // Converted even when no serial line is used, so a misspelt --parity is refused with
    // --simulate and check as well.
    const char parity_code = parity_letter(parity);
    // A number like 9601 passes the option's range check, so the speed is compared here with those
    // the driver has, and the message lists them.
    if (!is_supported_baud(line.baud))
        throw InputError("--baud " + std::to_string(line.baud) +
                         ": not a speed the serial driver has (" + supported_bauds() + ")");
    if (!serial.empty()) {
        // With an error_code, status reports a failure instead of throwing. It follows symbolic
        // links, so a link to a device is judged by its target. Only a regular file or a directory
        // is refused, as neither can turn into a serial device by waiting.
        std::error_code error;
        // A device that is not there yet is the run's to wait for.
        const auto kind = std::filesystem::status(serial, error).type();
        if (kind == std::filesystem::file_type::regular ||
            kind == std::filesystem::file_type::directory)
            throw InputError("--serial " + serial + ": not a serial device");
        line.device = serial;
        line.parity = parity_code;
        run.serial = line;
    }
    // Left unset when not given, so that the slave in the device's settings can decide.
    if (unit_option->count() > 0) {
        // Serial Modbus reserves 0 for broadcast and addresses above 247. --unit 255 therefore
        // passes with --tcp but not with --serial, nor with --simulate, which has no TCP endpoint.
        if (!run.tcp && (unit < 1 || unit > 247))
            throw InputError("--unit: a serial unit address is from 1 to 247");
        run.unit = unit;
    }
    // --serial is excluded here, so run.serial is still empty. It gets the baud rate, parity, data
    // bits and stop bits but no device name, so code that finds run.serial set must look at
    // run.simulate first.
    if (run.simulate) {
        line.device.clear();
        line.parity = parity_code;
        run.serial = line;  // the simulated line's framing
    }
    run.link.timeout = std::chrono::milliseconds(timeout_ms);
    run.link.gap = std::chrono::milliseconds(gap_ms);
    run.format = format == "json" ? Format::kJson : Format::kText;
    // Dereferenced without a test, because IsMember has limited log_mode to "calls" and "changes";
    // a name added there must be known to alarm_log_mode as well.
    outputs.alarm_log.mode = *alarm_log_mode(log_mode);
    // Options with a default of their own, which the MQTT check cannot tell
    // as given: without --mqtt they would do nothing.
    if (!outputs.mqtt.enabled())
        for (const char* given : {"--mqtt-topic", "--mqtt-queue-max", "--mqtt-drain"})
            if (app.get_option(given)->count() > 0) throw InputError(std::string(given) + " needs --mqtt");
    // More than a check: it fills in the broker's endpoint and reads the password file. It runs
    // for read and check too, so an unreadable password file stops those as well.
    check_mqtt_options(outputs.mqtt, run.name);
    return command;
}

}  // namespace vh
