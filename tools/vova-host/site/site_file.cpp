/*
 * Turns the YAML text of a site into a Site, or throws an InputError that names the file, the line
 * and the key at fault. load_site reads the bytes and hands them, with the file's folder, to
 * parse_site, which takes the outputs first, then the lines, then the cabinets, because a cabinet
 * is checked against both. Mappings with a fixed set of keys go through Fields, which refuses
 * unknown and repeated keys before a value is read; Place builds the messages. Keys left out keep
 * the defaults of the structures being filled, and the first problem found ends the reading.
 */
#include "site/site_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "host_name.h"
#include "json_file.h"
#include "line/host_port.h"
#include "line/serial_line.h"
#include "number_options.h"
#include "server/register_server.h"
#include "one_line.h"

namespace vh {

namespace {

using tool::InputError;

// Where a problem is: the file, and the line of the node it is found at.
class Place {
public:
    Place(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const YAML::Node& node, const std::string& key,
                           const std::string& what) const {
        // yaml-cpp counts lines from 0 and gives -1 to a node without a position, so the first
        // line is told as 1 and an unknown one as 0.
        const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
        fail_at(line, key, what);
    }
    // "FILE:LINE" of a node.
    std::string where(const YAML::Node& node) const {
        return file_ + ":" + std::to_string(node.Mark().line >= 0 ? node.Mark().line + 1 : 0);
    }
    // One line, whatever the file holds (a block scalar as a cabinet's name).
    [[noreturn]] void fail_at(int line, const std::string& key, const std::string& what) const {
        throw InputError(
            tool::one_line(file_ + ":" + std::to_string(line) + ": " + key + ": " + what));
    }

private:
    std::string file_;
};

// The characters of a key and of a cabinet's name: letters, digits, '-',
// '_' and '.'.
bool word_character(char c) {
    // isalnum is undefined for a negative char, which a byte of UTF-8 text can be; hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// A key as a message names it: a word as it is, anything else quoted, so
// that an empty key ("": or a lone quote) or one holding ": " still reads as
// one key.
std::string shown_key(const std::string& name) {
    // all_of is true for an empty range, so the empty name needs its own test to end up quoted.
    const bool word = !name.empty() && std::all_of(name.begin(), name.end(), word_character);
    if (word) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        // Quotes and backslashes are escaped, so the closing quote stays unmistakable: a"b is
        // shown as "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A mapping's entries by key, each key once and every key one of `known`.
class Fields {
public:
    // Checks every key at once, so a misspelt optional key is an error instead of a silently kept
    // default. `key` is the path of the mapping, empty for the file itself; it prefixes the names
    // in messages, as in lines.main.baud.
    Fields(const Place& place, const YAML::Node& node, const std::string& key,
           std::initializer_list<const char*> known)
        : place_(place), node_(node), key_(key) {
        // The file itself is told as "(file)", as when it is empty.
        const std::string named = key.empty() ? "(file)" : key;
        if (!node.IsMap()) place.fail(node, named, "is a mapping of keys and values");
        const std::set<std::string> allowed(known.begin(), known.end());
        for (const auto& entry : node) {
            const std::string name = entry.first.Scalar();
            const std::string shown = shown_key(name);
            const std::string where = key.empty() ? shown : key + "." + shown;
            if (!entry.first.IsScalar()) place.fail(entry.first, named, "a key is a word");
            if (allowed.count(name) == 0) place.fail(entry.first, where, "unknown key");
            // yaml-cpp keeps both entries of a repeated key; emplace refuses the second, which is
            // then reported at its own line.
            if (!values_.emplace(name, entry.second).second)
                place.fail(entry.first, where, "given twice");
            marks_[name] = entry.first.Mark().line + 1;
        }
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string where(const std::string& name) const {
        return key_.empty() ? name : key_ + "." + name;
    }
    // This is what makes a key required: the accessors below all come through here, so reading an
    // absent key fails at the line of the mapping that lacks it. Optional keys must be asked for
    // with has() first.
    const YAML::Node& node(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end())
            place_.fail(node_, where(name), "missing");
        return found->second;
    }

    std::string text(const std::string& name) const {
        const YAML::Node& value = node(name);
        if (!value.IsScalar() || value.Scalar().empty())
            place_.fail(value, where(name), "is a non-empty text");
        return value.Scalar();
    }
    // A value outside `least` to `most` and one that is no number get the same message, which
    // states the range. stoll stops at the first character it cannot use, so `end` must reach the
    // end of the text: "12x" leaves it at 2 of 3 and is refused.
    long long whole(const std::string& name, long long least, long long most) const {
        const YAML::Node& value = node(name);
        const std::string s = value.IsScalar() ? value.Scalar() : "";
        std::size_t end = 0;
        long long n = 0;
        try {
            n = std::stoll(s, &end, 10);
        } catch (const std::exception&) {
            // stoll throws on text without digits and on overflow; an `end` of 0 makes the test
            // below refuse both.
            end = 0;
        }
        if (s.empty() || end != s.size() || n < least || n > most)
            place_.fail(value, where(name),
                        "is a whole number from " + std::to_string(least) + " to " +
                            std::to_string(most));
        return n;
    }
    double number(const std::string& name, double least, double most) const {
        const YAML::Node& value = node(name);
        const std::string s = value.IsScalar() ? value.Scalar() : "";
        std::size_t end = 0;
        double x = NAN;
        try {
            x = std::stod(s, &end);
        } catch (const std::exception&) {
            end = 0;
        }
        // stod also reads "nan" and "inf". A NaN compares false with both limits and would pass
        // the range test, so isfinite must refuse it.
        if (s.empty() || end != s.size() || !std::isfinite(x) || x < least || x > most) {
            std::ostringstream range;
            range << least << " to " << most;
            place_.fail(value, where(name), "is a number from " + range.str());
        }
        return x;
    }
    // A size in bytes, "10M" or a number (tool::parse_byte_size): 0 or from
    // `least` to `most`.
    std::uint64_t size(const std::string& name, std::uint64_t least, std::uint64_t most) const {
        const YAML::Node& value = node(name);
        const std::optional<std::uint64_t> bytes =
            value.IsScalar() ? tool::parse_byte_size(value.Scalar()) : std::nullopt;
        // Zero is let through below `least`: with 4096 as the least, 0 and 4096 pass and 100 is
        // refused.
        if (!bytes || (*bytes != 0 && (*bytes < least || *bytes > most)))
            place_.fail(value, where(name),
                        "is a size in bytes, 0 or " + std::to_string(least) + " to " +
                            std::to_string(most) + " (K, M, G: 1024, 1024^2, 1024^3)");
        return *bytes;
    }
    const Place& place() const { return place_; }
    int line_of(const std::string& name) const { return marks_.at(name); }

private:
    // Held by reference: the Place must outlive the Fields made with it.
    const Place& place_;
    // Kept for the line number when a key is missing and has no node of its own.
    YAML::Node node_;
    std::string key_;
    std::map<std::string, YAML::Node> values_;
    std::map<std::string, int> marks_;
};

// Inline settings as the device reads them: YAML mappings, lists and
// scalars as JSON; a quoted scalar stays text.
Json::Value json_of(const Place& place, const YAML::Node& node, const std::string& key) {
    // Recurses through mappings and lists, extending the key path at each mapping, so a repeated
    // key deep inside is told by its full path. List items carry no index: they share the path of
    // their list.
    if (node.IsMap()) {
        Json::Value object(Json::objectValue);
        for (const auto& entry : node) {
            const std::string name = entry.first.Scalar();
            if (object.isMember(name)) place.fail(entry.first, key + "." + name, "given twice");
            object[name] = json_of(place, entry.second, key + "." + name);
        }
        return object;
    }
    if (node.IsSequence()) {
        Json::Value array(Json::arrayValue);
        for (const auto& item : node) array.append(json_of(place, item, key));
        return array;
    }
    // An empty value or ~ becomes JSON null; this must come before the scalar is read as text.
    if (node.IsNull()) return Json::Value();
    const std::string s = node.Scalar();
    // yaml-cpp tags a quoted scalar "!", so "12" in quotes skips the conversions and stays text
    // while a plain 12 becomes a number.
    if (node.Tag() != "!") {  // plain, not quoted
        if (s == "true") return true;
        if (s == "false") return false;
        std::size_t end = 0;
        try {
            // Integers are tried before reals, so 12 stays an integer. 1.5 stops stoll at the
            // point, after 1 of 3 characters, and falls through to stod; a whole number too large
            // for 64 bits makes stoll throw and becomes a real.
            const long long n = std::stoll(s, &end, 10);
            if (end == s.size()) return Json::Value(static_cast<Json::Int64>(n));
        } catch (const std::exception&) {
        }
        try {
            const double x = std::stod(s, &end);
            if (end == s.size() && std::isfinite(x)) return x;
        } catch (const std::exception&) {
        }
    }
    return s;
}

// Folds the case first, so Even, EVEN and e all give 'E'. The result is one of 'N', 'E' and 'O';
// any other word throws.
char parity_of(const Fields& f) {
    std::string word = f.text("parity");
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "n" || word == "none") return 'N';
    if (word == "e" || word == "even") return 'E';
    if (word == "o" || word == "odd") return 'O';
    f.place().fail(f.node("parity"), f.where("parity"), "is none, even or odd (N, E, O)");
}

// Builds one line of the site, by way of either its serial or its tcp part. Exactly one of the two
// is set in the result, and parse_site relies on that when it compares lines.
SiteLine read_line(const Place& place, const std::string& name, const YAML::Node& node) {
    const std::string key = "lines." + name;
    const Fields f(place, node, key,
                   {"serial", "tcp", "baud", "parity", "data-bits", "stop-bits", "timeout",
                    "retries", "gap"});
    SiteLine line;
    line.name = name;
    // Equal answers mean that both keys are given or neither is; one test refuses both cases.
    if (f.has("serial") == f.has("tcp")) place.fail(node, key, "give one of serial or tcp");
    if (f.has("tcp")) {
        // A serial setting beside tcp would have no effect, so it is refused instead of ignored.
        for (const char* serial_key : {"baud", "parity", "data-bits", "stop-bits"})
            if (f.has(serial_key))
                place.fail(f.node(serial_key), f.where(serial_key), "only for a serial line");
        const std::string text = f.text("tcp");
        TcpEndpoint tcp;
        try {
            const HostPort parts = split_host_port(key + ".tcp", text, text, "HOST[:PORT]", true);
            tcp.host = parts.host;
            // Without a port, TcpEndpoint's own default stays.
            if (!parts.port.empty()) {
                std::size_t end = 0;
                const long port = std::stol(parts.port, &end);
                // The text of this error is not shown: the catch below replaces it, and whatever
                // else the parsing throws, with one message quoting the whole value.
                if (end != parts.port.size() || port < 1 || port > 65535) throw InputError("port");
                tcp.port = static_cast<int>(port);
            }
        } catch (const std::exception&) {
            place.fail(f.node("tcp"), f.where("tcp"), "\"" + text + "\" is not HOST[:PORT]");
        }
        line.tcp = tcp;
        // Keeps the place in the file as text, for messages made after the YAML nodes are gone.
        line.endpoint_at = place.where(f.node("tcp")) + ": " + f.where("tcp");
    } else {
        SerialEndpoint serial;
        serial.device = f.text("serial");
        // The overload with an error code does not throw. A path whose state cannot be told is
        // neither not_found nor one of the refused kinds, so it passes here and is left to the
        // opening of the device.
        std::error_code error;
        const auto kind = std::filesystem::status(serial.device, error).type();
        if (kind == std::filesystem::file_type::not_found)
            place.fail(f.node("serial"), f.where("serial"), serial.device + ": no such device");
        // Names the kinds that cannot be a line instead of asking for a character device, so other
        // kinds of path are still accepted.
        if (kind == std::filesystem::file_type::regular ||
            kind == std::filesystem::file_type::directory)
            place.fail(f.node("serial"), f.where("serial"), serial.device + ": not a serial device");
        if (f.has("baud")) {
            serial.baud = static_cast<int>(f.whole("baud", 1, 4000000));
            // The range above only bounds the number; a speed within it, such as 12345, can still
            // be one the driver lacks.
            if (!is_supported_baud(serial.baud))
                place.fail(f.node("baud"), f.where("baud"),
                           "not a speed the serial driver has (" + supported_bauds() + ")");
        }
        if (f.has("parity")) serial.parity = parity_of(f);
        if (f.has("data-bits")) serial.data_bits = static_cast<int>(f.whole("data-bits", 5, 8));
        if (f.has("stop-bits")) serial.stop_bits = static_cast<int>(f.whole("stop-bits", 1, 2));
        line.serial = serial;
    }
    // These three hold for serial and TCP lines alike; timeout and gap are in milliseconds.
    if (f.has("timeout")) line.link.timeout = std::chrono::milliseconds(f.whole("timeout", 1, 600000));
    if (f.has("retries")) line.link.retries = static_cast<int>(f.whole("retries", 0, 100));
    if (f.has("gap")) line.link.gap = std::chrono::milliseconds(f.whole("gap", 0, 60000));
    return line;
}

// Reads one cabinet by itself. Whatever depends on the lines, the other cabinets or the Modbus
// server is checked by parse_site afterwards.
SiteCabinet read_cabinet(const Place& place, std::size_t index, const YAML::Node& node,
                         const std::string& directory) {
    // Counted from 1, as a reader counts the list: the first cabinet is cabinets[1].
    const std::string key = "cabinets[" + std::to_string(index + 1) + "]";
    const Fields f(place, node, key,
                   {"name", "line", "unit", "data-id", "interval", "settings", "server-unit"});
    SiteCabinet cabinet;
    cabinet.name = f.text("name");
    // text() has refused an empty name, so the loop runs at least once and the tests for "." and
    // "..", which are made of permitted characters, are reached.
    for (const char c : cabinet.name)
        if (!word_character(c) || cabinet.name == "." || cabinet.name == "..")
            place.fail(f.node("name"), f.where("name"),
                       "\"" + cabinet.name + "\" is letters, digits, '-', '_' and '.' only "
                       "(it names a folder and an MQTT topic level)");
    cabinet.line = f.text("line");
    // The full byte range is taken because the kind of line is not known here; parse_site narrows
    // it to 1 to 247 on a serial line.
    cabinet.unit = static_cast<int>(f.whole("unit", 0, 255));
    if (f.has("data-id")) cabinet.data_id = static_cast<uint32_t>(f.whole("data-id", 0, UINT32_MAX));
    if (f.has("interval")) cabinet.interval_s = f.number("interval", 0.0, 86400.0);
    if (f.has("server-unit")) cabinet.server_unit = static_cast<int>(f.whole("server-unit", 1, 255));
    cabinet.settings_from = "{}";
    // Without a settings key, messages about the settings point at the cabinet's own entry; with
    // one, at the key's value.
    cabinet.settings_at = place.where(node) + ": " + key + ".settings";
    if (f.has("settings")) {
        cabinet.settings_at = place.where(f.node("settings")) + ": " + f.where("settings");
        const YAML::Node& settings = f.node("settings");
        // A mapping is the settings themselves; a scalar is the path of a JSON file. A list is
        // neither, and text() refuses it.
        if (settings.IsMap()) {
            cabinet.settings = json_of(place, settings, f.where("settings"));
            cabinet.settings_from = "inline";
        } else {
            std::filesystem::path file = f.text("settings");
            // A relative path starts from the site file's folder, not from the working directory,
            // so a run started elsewhere finds the same file.
            if (file.is_relative() && !directory.empty()) file = directory / file;
            try {
                cabinet.settings = tool::read_json_file(file.string());
            } catch (const InputError& e) {
                // Throws the reader's message again with the site file's place in front, so that
                // the cabinet pointing to the bad file is known too.
                place.fail(settings, f.where("settings"), e.what());
            }
            if (!cabinet.settings.isObject())
                place.fail(settings, f.where("settings"), file.string() + ": the settings are a JSON object");
            cabinet.settings_from = file.string();
        }
    }
    return cabinet;
}

// `url` is required once the mapping exists; the other keys overwrite a default when given.
void read_mqtt(const Place& place, const YAML::Node& node, MqttOptions& mqtt) {
    const Fields f(place, node, "mqtt",
                   {"url", "topic", "client-id", "user", "password-file", "tls-ca", "queue",
                    "queue-max"});
    mqtt.url = f.text("url");
    if (f.has("topic")) mqtt.topic_prefix = f.text("topic");
    if (f.has("client-id")) mqtt.client_id = f.text("client-id");
    if (f.has("user")) mqtt.user = f.text("user");
    if (f.has("password-file")) mqtt.password_file = f.text("password-file");
    if (f.has("tls-ca")) mqtt.tls_ca = f.text("tls-ca");
    if (f.has("queue")) mqtt.queue = f.text("queue");
    if (f.has("queue-max"))
        mqtt.queue_max = static_cast<std::size_t>(f.whole("queue-max", 1, 100000000));
    try {
        // Runs after all keys are in, so that it sees the options together; what it refuses is
        // reported at the line of the mapping, as no single key is known.
        check_mqtt_options(mqtt, "site");
    } catch (const InputError& e) {
        place.fail(node, "mqtt", e.what());
    }
}

}  // namespace

// Returns a reference into `lines`, valid until that vector changes. parse_site has refused
// cabinets with an undeclared line, so the throw marks a Site put together inconsistently, not a
// mistake in the file.
const SiteLine& Site::line_of(const SiteCabinet& cabinet) const {
    for (const SiteLine& line : lines)
        if (line.name == cabinet.line) return line;
    throw std::logic_error("no line " + cabinet.line);
}

namespace {

// The first line (from 1, up to `last`) whose indentation holds a tab, 0
// when none does: YAML indents with spaces only, and the parser's word for
// a tab there ("illegal map value", "end of map not found") names no tab.
int tab_indented_line(const std::string& text, int last) {
    int line = 1;
    bool indenting = true;
    bool tab = false;
    for (const char c : text) {
        if (c == '\n') {
            // Stops after the line where the parser gave up, so a tab further down is not blamed
            // for an earlier error.
            if (++line > last) break;
            indenting = true;
            tab = false;
        } else if (indenting && c == '\t') {
            // The tab alone proves nothing yet: a line holding nothing but blanks is harmless, and
            // the next newline clears the flag. A carriage return counts as blank too, for files
            // with CRLF ends.
            tab = true;
        } else if (indenting && c != ' ' && c != '\r') {
            // A comment behind a tab is passed over as well, and the search goes on.
            if (tab && c != '#') return line;
            indenting = false;
        }
    }
    return 0;
}

}  // namespace

// `file` is used for messages, `directory` as the base of relative paths of settings and of
// http-config; an empty `directory` leaves them as written. Nothing is opened here except the
// cabinets' settings files.
Site parse_site(const std::string& text, const std::string& file, const std::string& directory) {
    const Place place(file);
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // Looks for a tab only once parsing has failed, since a tab elsewhere in valid YAML is no
        // error.
        const int tab = tab_indented_line(text, e.mark.line + 1);
        if (tab > 0) place.fail_at(tab, "(syntax)", "a tab in the indentation; YAML indents with spaces");
        place.fail_at(e.mark.line + 1, "(syntax)", e.msg);
    }
    // An empty file, or one of comments alone, parses to null; without this test Fields would
    // complain that it is not a mapping.
    if (root.IsNull()) place.fail_at(1, "(file)", "empty; a site has lines and cabinets");
    const Fields f(place, root, "",
                   {"name", "plugin", "lines", "cabinets", "records", "records-keep", "alarm-log",
                    "alarm-log-mode", "alarm-log-max-size", "alarm-log-keep", "history",
                    "history-keep", "http", "http-host", "http-config", "mqtt", "modbus-server"});
    Site site;
    site.file = file;
    if (f.has("name")) site.name = f.text("name");
    if (f.has("plugin")) site.plugin = f.text("plugin");
    OutputSettings& outputs = site.outputs;
    if (f.has("records")) outputs.records.folder = f.text("records");
    if (f.has("records-keep")) {
        // A key that depends on another is refused without it, since it would otherwise be
        // accepted and do nothing.
        if (!f.has("records")) place.fail(f.node("records-keep"), "records-keep", "needs records too");
        outputs.records.keep = static_cast<std::uint64_t>(f.whole("records-keep", 0, UINT32_MAX));
    }
    if (f.has("alarm-log")) outputs.alarm_log.path = f.text("alarm-log");
    for (const char* key : {"alarm-log-mode", "alarm-log-max-size", "alarm-log-keep"})
        if (f.has(key) && !f.has("alarm-log")) place.fail(f.node(key), key, "needs alarm-log too");
    if (f.has("alarm-log-mode")) {
        const std::optional<AlarmLogMode> mode = alarm_log_mode(f.text("alarm-log-mode"));
        if (!mode)
            place.fail(f.node("alarm-log-mode"), "alarm-log-mode",
                       "\"" + f.text("alarm-log-mode") + "\" is calls or changes");
        outputs.alarm_log.mode = *mode;
    }
    // Either 0 or from 4096 bytes to 2^40, which is 1 TiB.
    if (f.has("alarm-log-max-size"))
        outputs.alarm_log.max_size = f.size("alarm-log-max-size", 4096, 1ULL << 40);
    if (f.has("alarm-log-keep")) {
        if (!f.has("alarm-log-max-size"))
            place.fail(f.node("alarm-log-keep"), "alarm-log-keep", "needs alarm-log-max-size too");
        outputs.alarm_log.keep = static_cast<unsigned>(f.whole("alarm-log-keep", 1, 1000));
    }
    if (f.has("history")) outputs.history.path = f.text("history");
    if (f.has("history-keep")) {
        if (!f.has("history")) place.fail(f.node("history-keep"), "history-keep", "needs history too");
        outputs.history.keep = static_cast<unsigned long>(f.whole("history-keep", 0, LLONG_MAX));
    }
    if (f.has("http")) {
        try {
            outputs.http = parse_http_endpoint(f.text("http"));
        } catch (const InputError& e) {
            // Told by its place in the file, not by the option.
            std::string why = e.what();
            // Cuts the 8 characters of "--http: " when the message starts with them; any other
            // message is kept whole.
            if (why.rfind("--http: ", 0) == 0) why.erase(0, 8);
            place.fail(f.node("http"), "http", why);
        }
    }
    if (f.has("http-host")) {
        // One name, or a list of them, as --http-host repeated.
        const YAML::Node& hosts = f.node("http-host");
        // Must come before the hosts are added: outputs.http is an optional that holds a value
        // only if http was given.
        if (!f.has("http")) place.fail(hosts, "http-host", "needs http too");
        if (hosts.IsScalar()) {
            outputs.http->hosts.push_back(f.text("http-host"));
        } else if (hosts.IsSequence() && hosts.size() > 0) {
            for (const YAML::Node& name : hosts) {
                if (!name.IsScalar()) place.fail(name, "http-host", "is a host name or a list of them");
                outputs.http->hosts.push_back(name.Scalar());
            }
        } else {
            place.fail(hosts, "http-host", "is a host name or a list of them");
        }
        for (std::size_t i = 0; i < outputs.http->hosts.size(); ++i)
            if (!tool::is_host_name(outputs.http->hosts[i]))
                place.fail(hosts.IsSequence() ? hosts[i] : hosts, "http-host",
                           "\"" + outputs.http->hosts[i] + "\" is not a host name");
    }
    // Handled like a cabinet's settings path: relative to the site file's folder.
    if (f.has("http-config")) {
        if (!f.has("http")) place.fail(f.node("http-config"), "http-config", "needs http too");
        std::filesystem::path config = f.text("http-config");
        if (config.is_relative() && !directory.empty()) config = std::filesystem::path(directory) / config;
        outputs.http->config = config.string();
    }
    if (f.has("mqtt")) read_mqtt(place, f.node("mqtt"), outputs.mqtt);
    if (f.has("modbus-server")) {
        outputs.modbus_server = f.text("modbus-server");
        try {
            parse_server_endpoint(outputs.modbus_server, "modbus-server");
        } catch (const InputError& e) {
            const std::string why = e.what();  // "modbus-server: why"
            // The key is cut off because place.fail puts it in front again; otherwise it would be
            // told twice.
            place.fail(f.node("modbus-server"), "modbus-server", why.substr(why.find(": ") + 2));
        }
    }

    const YAML::Node& lines = f.node("lines");
    if (!lines.IsMap() || lines.size() == 0)
        place.fail(lines, "lines", "is a mapping of line names to lines, at least one");
    // Serves three checks: a line given twice, a cabinet on an undeclared line and, at the end, a
    // line without cabinets.
    std::map<std::string, int> line_at;  // name -> its line in the file
    for (const auto& entry : lines) {
        const std::string name = entry.first.Scalar();
        if (!line_at.emplace(name, entry.first.Mark().line + 1).second)
            place.fail(entry.first, "lines." + name, "given twice");
        site.lines.push_back(read_line(place, name, entry.second));
        const SiteLine& line = site.lines.back();
        // Compares the new line with those before it, which covers each pair once; the bound
        // leaves out the last element, which is the new line itself.
        for (std::size_t i = 0; i + 1 < site.lines.size(); ++i) {
            const SiteLine& other = site.lines[i];
            // A line that is not serial has tcp set, so line.tcp can be read; the other line may
            // be of either kind and is tested first.
            const bool same = line.serial ? other.serial && other.serial->device == line.serial->device
                                          : other.tcp && other.tcp->host == line.tcp->host &&
                                                other.tcp->port == line.tcp->port;
            if (same)
                place.fail(entry.first, "lines." + name,
                           "the same " + std::string(line.serial ? "device" : "endpoint") +
                               " as line " + other.name + "; one line, several cabinets on it");
        }
    }

    const YAML::Node& cabinets = f.node("cabinets");
    if (!cabinets.IsSequence() || cabinets.size() == 0)
        place.fail(cabinets, "cabinets", "is a list of cabinets, at least one");
    std::map<std::string, bool> used;
    std::set<std::string> names;
    // Pairs of line and unit: unit 1 on two lines is two cabinets, unit 1 twice on one line is
    // refused.
    std::set<std::pair<std::string, int>> units;
    std::set<int> server_units;  // with a Modbus server, one cabinet each
    for (std::size_t i = 0; i < cabinets.size(); ++i) {
        const YAML::Node& node = cabinets[i];
        SiteCabinet cabinet = read_cabinet(place, i, node, directory);
        const std::string key = "cabinets[" + std::to_string(i + 1) + "]";
        // Must precede the call of line_of below, which throws a logic_error without a place in
        // the file for an unknown line.
        if (line_at.count(cabinet.line) == 0)
            place.fail(node["line"], key + ".line", "no line \"" + cabinet.line + "\" is declared");
        if (!names.insert(cabinet.name).second)
            place.fail(node["name"], key + ".name", "a second cabinet named \"" + cabinet.name + "\"");
        if (!units.emplace(cabinet.line, cabinet.unit).second)
            place.fail(node["unit"], key + ".unit",
                       "a second cabinet at unit " + std::to_string(cabinet.unit) + " on line " +
                           cabinet.line);
        const SiteLine& line = site.line_of(cabinet);
        if (line.serial && (cabinet.unit < 1 || cabinet.unit > 247))
            place.fail(node["unit"], key + ".unit", "a serial unit address is from 1 to 247");
        if (cabinet.server_unit && site.outputs.modbus_server.empty())
            place.fail(node["server-unit"], key + ".server-unit", "needs modbus-server too");
        // A cabinet without server-unit is served at its own unit. Two cabinets at unit 1 on
        // different lines therefore clash once a Modbus server is asked for, and one needs a
        // server-unit, say 2.
        const int served = cabinet.server_unit.value_or(cabinet.unit);
        // The test for a server comes first, so without one nothing is inserted and equal units on
        // different lines stay allowed.
        if (!site.outputs.modbus_server.empty() && !server_units.insert(served).second)
            place.fail(cabinet.server_unit ? node["server-unit"] : node["unit"],
                       key + (cabinet.server_unit ? ".server-unit" : ".unit"),
                       "a second cabinet at Modbus server unit " + std::to_string(served) +
                           "; give each a server-unit of its own");
        // Noted before the move below, which leaves cabinet.line unspecified.
        used[cabinet.line] = true;
        site.cabinets.push_back(std::move(cabinet));
    }
    // Runs after all the cabinets. A line no cabinet named has no entry in `used`, and operator[]
    // then creates one that is false. The node of the line is not at hand, so its stored line
    // number is told.
    for (const auto& [name, at] : line_at)
        if (!used[name]) place.fail_at(at, "lines." + name, "no cabinet uses this line");
    return site;
}

Site load_site(const std::string& path) {
    // Read with the system's calls, for the reason a file cannot be read
    // (a folder reads as an empty stream).
    const auto cannot = [&path](int error) {
        // Takes the error as an argument because errno may change before the message is built.
        return InputError("--site " + path + ": cannot be read: " + std::strerror(error));
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cannot(errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has moved no data and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close can overwrite errno.
            const int error = errno;
            close(fd);
            throw cannot(error);
        }
        if (n == 0) break;
        // Appends by count, as a read may return fewer bytes than the buffer holds and leaves no
        // terminator.
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // For /etc/site.yaml the folder is /etc; for a bare site.yaml it is empty, and relative paths
    // then start from the working directory, where the file itself was found.
    return parse_site(text, path, std::filesystem::path(path).parent_path().string());
}

}  // namespace vh
