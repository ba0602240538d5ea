#pragma once
// vova-host's options for sending records and alarm changes to an MQTT
// broker, and the checks on them that need no broker.

#include <cstddef>
#include <string>

namespace vh {

struct MqttEndpoint {
    std::string host;
    int port = 0;      // 0: not given; then 1883, or 8883 with TLS
    bool tls = false;  // mqtts://, or a CA given
};

struct MqttOptions {
    std::string url;  // empty: no upstream
    MqttEndpoint endpoint;
    std::string topic_prefix = "vova";
    std::string client_id;  // empty: "vova-host-" and the cabinet's name
    std::string user;
    std::string password_file;
    std::string password;  // read from password_file by check_mqtt_options
    std::string tls_ca;
    std::string queue;  // empty: the default beside --history or in the working directory
    std::size_t queue_max = 10000;
    // At the end of a run: how long to wait for a broker that is away to come
    // back, so that what is queued goes out before vova-host leaves.
    double drain_s = 5.0;

    bool enabled() const { return !url.empty(); }
};

// Checks what the options say once parsed, fills in `endpoint` and reads
// the password file; throws tool::InputError naming the option.
void check_mqtt_options(MqttOptions& mqtt, const std::string& name);

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (TLS); HOST may be an IPv6
// address in brackets. Throws tool::InputError.
MqttEndpoint mqtt_endpoint(const std::string& url);


}  // namespace vh
