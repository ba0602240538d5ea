// Fuzzes the site file reader of `vova-host --site` on any text.
//
// Every refusal must be a tool::InputError of one line "FILE:LINE: KEY: what"
// naming the file and a line of it; nothing else may leave the reader. A site
// it accepts must keep what the reader promises: at least one line and one
// cabinet; each line one of serial or TCP, no two on one device or endpoint,
// every line used by a cabinet; cabinet names unique and made of letters,
// digits, '-', '_' and '.'; every cabinet on a declared line, no two at one
// unit of a line, a serial unit from 1 to 247; settings a JSON object; a
// server unit (1 to 255) only with a Modbus server, and with one no two
// cabinets answering at one server unit. The same text read again gives the
// same site.
//
// Input: the text of a site file, read as `fuzzed-site.yaml` with relative
// settings files taken from a folder of this run holding `north.json` (a
// settings file), `array.json` (JSON that is no object) and `broken.json`.
// A text that could name a device, a process's files or the system's (any
// "dev/", "proc/", "sys/", "run/" or "fd/" besides "/dev/null", or a
// backslash, with which a quoted YAML text can spell them) is skipped: the
// reader would read a settings file from there, and a terminal or a pipe
// would hold the run up.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "json_file.h"
#include "site/site_file.h"

namespace {

const char* const kFile = "fuzzed-site.yaml";

std::string& settings_folder() {
    static std::string folder;
    return folder;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool may_name_a_device(std::string text) {
    if (text.find('\\') != std::string::npos) return true;
    for (std::size_t at; (at = text.find("/dev/null")) != std::string::npos;) text.erase(at, 9);
    for (const char* part : {"dev/", "proc/", "sys/", "run/", "fd/"})
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// "fuzzed-site.yaml:LINE: KEY: what", LINE a line of the text (or the one
// past its end, where the reader found it missing), all on one line.
// A broken rule shows the message that broke it.
#define REFUSAL_CHECK(condition)                                           \
    do {                                                                   \
        if (!(condition)) std::fprintf(stderr, "refused: %s\n", message.c_str()); \
        FUZZ_CHECK(condition);                                             \
    } while (false)

void check_refusal(const std::string& message, const std::string& text) {
    REFUSAL_CHECK(message.find('\n') == std::string::npos);
    const std::string prefix = std::string(kFile) + ":";
    REFUSAL_CHECK(message.compare(0, prefix.size(), prefix) == 0);
    std::size_t at = prefix.size();
    std::size_t line = 0;
    const std::size_t digits_from = at;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && at - digits_from < 9)
        line = line * 10 + static_cast<std::size_t>(message[at++] - '0');
    REFUSAL_CHECK(at > digits_from);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    REFUSAL_CHECK(line >= 1 && line <= lines + 1);
    REFUSAL_CHECK(message.compare(at, 2, ": ") == 0);
    const std::size_t what = message.find(": ", at + 2);
    REFUSAL_CHECK(what != std::string::npos && what > at + 2);  // a key, then what is wrong
}

bool name_is_word(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void check_site(const vh::Site& site) {
    FUZZ_CHECK(site.file == kFile);
    FUZZ_CHECK(!site.lines.empty() && !site.cabinets.empty());
    std::set<std::string> line_names;
    std::set<std::string> used;
    for (std::size_t i = 0; i < site.lines.size(); ++i) {
        const vh::SiteLine& line = site.lines[i];
        FUZZ_CHECK(line_names.insert(line.name).second);
        FUZZ_CHECK(line.serial.has_value() != line.tcp.has_value());
        FUZZ_CHECK(line.link.retries >= 0 && line.link.timeout.count() >= 1);
        if (line.tcp) FUZZ_CHECK(!line.tcp->host.empty() && line.tcp->port >= 1 && line.tcp->port <= 65535);
        if (line.serial) FUZZ_CHECK(!line.serial->device.empty());
        for (std::size_t j = 0; j < i; ++j) {
            const vh::SiteLine& other = site.lines[j];
            if (line.serial && other.serial) FUZZ_CHECK(line.serial->device != other.serial->device);
            if (line.tcp && other.tcp)
                FUZZ_CHECK(line.tcp->host != other.tcp->host || line.tcp->port != other.tcp->port);
        }
    }
    std::set<std::string> names;
    std::set<std::pair<std::string, int>> units;
    std::set<int> server_units;
    for (const vh::SiteCabinet& cabinet : site.cabinets) {
        FUZZ_CHECK(name_is_word(cabinet.name));
        FUZZ_CHECK(names.insert(cabinet.name).second);
        FUZZ_CHECK(line_names.count(cabinet.line) == 1);
        FUZZ_CHECK(units.emplace(cabinet.line, cabinet.unit).second);
        FUZZ_CHECK(cabinet.unit >= 0 && cabinet.unit <= 255);
        const vh::SiteLine& line = site.line_of(cabinet);
        FUZZ_CHECK(line.name == cabinet.line);
        if (line.serial) FUZZ_CHECK(cabinet.unit >= 1 && cabinet.unit <= 247);
        FUZZ_CHECK(cabinet.interval_s >= 0 && cabinet.interval_s <= 86400);
        FUZZ_CHECK(cabinet.settings.isObject());
        if (cabinet.server_unit)
            FUZZ_CHECK(!site.outputs.modbus_server.empty() && *cabinet.server_unit >= 1 && *cabinet.server_unit <= 255);
        if (!site.outputs.modbus_server.empty())
            FUZZ_CHECK(server_units.insert(cabinet.server_unit.value_or(cabinet.unit)).second);
        used.insert(cabinet.line);
    }
    FUZZ_CHECK(used == line_names);  // every line has a cabinet
}

bool same_site(const vh::Site& a, const vh::Site& b) {
    if (a.lines.size() != b.lines.size() || a.cabinets.size() != b.cabinets.size()) return false;
    for (std::size_t i = 0; i < a.cabinets.size(); ++i) {
        const vh::SiteCabinet& x = a.cabinets[i];
        const vh::SiteCabinet& y = b.cabinets[i];
        if (x.name != y.name || x.line != y.line || x.unit != y.unit || x.data_id != y.data_id ||
            !(x.settings == y.settings) || x.settings_from != y.settings_from ||
            x.server_unit != y.server_unit)
            return false;
    }
    for (std::size_t i = 0; i < a.lines.size(); ++i)
        if (a.lines[i].name != b.lines[i].name) return false;
    const auto& x = a.outputs;
    const auto& y = b.outputs;
    const bool same_http = x.http.has_value() == y.http.has_value() &&
                           (!x.http || (x.http->address == y.http->address &&
                                        x.http->port == y.http->port && x.http->config == y.http->config));
    return a.name == b.name && x.records.folder == y.records.folder && same_http &&
           x.mqtt.url == y.mqtt.url && x.modbus_server == y.modbus_server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Whatever names the standard input reads nothing and waits for nothing.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    char folder[] = "/tmp/fuzz-site-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    settings_folder() = folder;
    write_file(settings_folder() + "/north.json", "{\"modbusSetting\": {\"slave\": 2}}\n");
    write_file(settings_folder() + "/array.json", "[1, 2]\n");
    write_file(settings_folder() + "/broken.json", "{\"modbusSetting\": \n");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(settings_folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (may_name_a_device(text)) return 0;
    vh::Site site;
    try {
        site = vh::parse_site(text, kFile, settings_folder());
    } catch (const tool::InputError& e) {
        check_refusal(e.what(), text);
        return 0;
    }
    check_site(site);
    FUZZ_CHECK(same_site(site, vh::parse_site(text, kFile, settings_folder())));
    return 0;
}
