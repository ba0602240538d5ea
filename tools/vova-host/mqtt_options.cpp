/*
 * Declares the MQTT command-line options on a CLI11 app, then turns what was given into settings
 * ready for a connection. add_mqtt_options only binds variables; after the parse,
 * check_mqtt_options splits the URL through mqtt_endpoint, settles TLS and port, and loads the
 * password. topic_level stands apart and makes a text fit for one level of a topic. Bad input is
 * thrown as InputError with the option's name in the message.
 */
#include "mqtt_options.h"

#include <fstream>

#include <CLI/CLI.hpp>

#include "json_file.h"
#include "host_port.h"
#include "number_options.h"

namespace vh {

using tool::InputError;

// CLI11 keeps references to mqtt and name and writes to them during the parse, so both must
// outlive it.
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
}

MqttEndpoint mqtt_endpoint(const std::string& url) {
    MqttEndpoint endpoint;
    std::string rest;
    // rfind with position 0 can match only at the start, so this is a prefix test; 7 and 8 below
    // are the prefixes' lengths.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        endpoint.tls = true;
    } else {
        throw InputError("--mqtt: \"" + url + "\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const HostPort parts = split_host_port("--mqtt", rest, url, "mqtt://HOST[:PORT]", false);
    endpoint.host = parts.host;
    if (endpoint.host.find_first_of("/?#@ ") != std::string::npos)
        throw InputError("--mqtt: \"" + url + "\" is not mqtt://HOST[:PORT]");
    // Without a port the endpoint keeps its default, and check_mqtt_options replaces a 0.
    if (!parts.port.empty()) endpoint.port = port_number("--mqtt", parts.port);
    return endpoint;
}

// Replaces separators, wildcards and control characters one for one, so "a/b+c" becomes "a_b_c"
// and an empty text "_". Different texts can end up equal: "a/b" and "a_b" do.
std::string topic_level(const std::string& text) {
    std::string level = text;
    for (char& c : level) {
        // The cast keeps UTF-8 bytes: where char is signed they are negative and would count as
        // below 0x20.
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    }
    return level.empty() ? "_" : level;
}

namespace {

std::string read_password(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("--mqtt-password-file " + path + ": cannot be read");
    std::string password;
    std::getline(in, password);
    // getline removes only the '\n', so a file with CRLF line ends would leave a '\r' in the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw InputError("--mqtt-password-file " + path + ": holds no password");
    return password;
}

}  // namespace

void check_mqtt_options(MqttOptions& mqtt, const std::string& name) {
    if (!mqtt.enabled()) {
        for (const char* given :
             {mqtt.user.empty() ? nullptr : "--mqtt-user",
              mqtt.password_file.empty() ? nullptr : "--mqtt-password-file",
              mqtt.tls_ca.empty() ? nullptr : "--mqtt-tls-ca",
              mqtt.queue.empty() ? nullptr : "--mqtt-queue",
              mqtt.client_id.empty() ? nullptr : "--mqtt-client-id"})
            if (given != nullptr) throw InputError(std::string(given) + " needs --mqtt");
        return;
    }
    mqtt.endpoint = mqtt_endpoint(mqtt.url);
    if (!mqtt.tls_ca.empty()) mqtt.endpoint.tls = true;
    if (mqtt.endpoint.port == 0) mqtt.endpoint.port = mqtt.endpoint.tls ? 8883 : 1883;
    // '+' and '#' are MQTT's wildcards and may not stand in a topic that is published to; '/' is
    // allowed, so a prefix can span levels.
    if (mqtt.topic_prefix.empty() || mqtt.topic_prefix.find_first_of("+#") != std::string::npos ||
        mqtt.topic_prefix.find('\0') != std::string::npos)
        throw InputError("--mqtt-topic: \"" + mqtt.topic_prefix +
                         "\" is not a topic prefix (not empty, no '+' or '#')");
    if (!mqtt.password_file.empty() && mqtt.user.empty())
        throw InputError("--mqtt-password-file needs --mqtt-user");
    if (!mqtt.password_file.empty()) mqtt.password = read_password(mqtt.password_file);
    if (name.find('\0') != std::string::npos) throw InputError("--name holds a NUL character");
}

}  // namespace vh
