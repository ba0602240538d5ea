/*
 * Turns the MQTT options into an endpoint and a password, throwing InputError at the first check
 * that fails. Without a URL, check_mqtt_options only refuses options that depend on one. With a
 * URL, it has mqtt_endpoint parse it, settles TLS and then the port, checks the topic prefix and
 * reads the password file.
 */
#include "mqtt/mqtt_options.h"

#include <fstream>

#include "json_file.h"
#include "line/host_port.h"

namespace vh {

using tool::InputError;

MqttEndpoint mqtt_endpoint(const std::string& url) {
    MqttEndpoint endpoint;
    std::string rest;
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
    // Without a port the field stays 0, so that check_mqtt_options can pick the default once TLS
    // is settled.
    if (!parts.port.empty()) endpoint.port = port_number("--mqtt", parts.port);
    return endpoint;
}

namespace {

std::string read_password(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("--mqtt-password-file " + path + ": cannot be read");
    std::string password;
    // Only the first line counts. Binary mode can leave the '\r' of a CRLF ending, which must not
    // become part of the password; spaces are kept.
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw InputError("--mqtt-password-file " + path + ": holds no password");
    return password;
}

}  // namespace

void check_mqtt_options(MqttOptions& mqtt, const std::string& name) {
    if (!mqtt.enabled()) {
        // A null entry stands for an option not given; the first one given, in this order, is
        // named in the error.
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
    // '+' and '#' are wildcards, which MQTT forbids in a published topic; '/' passes, so a prefix
    // may span several levels.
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
