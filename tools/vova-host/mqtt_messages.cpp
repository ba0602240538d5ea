/*
 * Builds the topics and JSON bodies of the upstream messages. The bodies carry no "seq" yet;
 * whoever queues them adds it. Everything here depends on the arguments alone, with no shared
 * state.
 */
#include "mqtt_messages.h"

#include <ctime>

#include "mqtt_options.h"
#include "record_json.h"
#include "record_layout.h"

namespace vh {

CabinetTopics cabinet_topics(const std::string& prefix, const std::string& cabinet) {
    std::string base = prefix;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The prefix "site/" and a cabinet whose level is "c1" give "site/c1/record". The cabinet has
    // to stay the level before the last, as losses are sorted by it.
    base += '/' + topic_level(cabinet) + '/';
    return {base + "record", base + "latest", base + "alarm", base + "status"};
}

Json::Value record_message(const Publication& publication, int round) {
    Json::Value message(Json::objectValue);
    // Only an image of exactly kRecordSize bytes is decoded; of any other just the id and size are
    // told.
    if (publication.image.size() == kRecordSize) {
        message = record_to_json(reinterpret_cast<const unsigned char*>(publication.image.data()));
    } else {
        message["data_id"] = publication.data_id;
        message["bytes"] = static_cast<Json::UInt64>(publication.image.size());
    }
    message["round"] = round;
    return message;
}

Json::Value alarm_message(const AlarmChange& change, int round) {
    Json::Value message(Json::objectValue);
    message["round"] = round;
    message["alarm"] = change.begins ? "begins" : "ends";
    message["state"] = change.begins;
    message["key"] = change.key;
    message["id"] = change.id;
    message["text"] = change.text;
    message["ordinal"] = change.ordinal;
    message["time"] = utc_text(change.at);
    return message;
}

std::string utc_text(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // What is left after the whole seconds: 1500 ms gives 1 s and 500, written ".500Z".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Continues at the null byte strftime() left after its n characters.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis.count()));
    return text;
}

}  // namespace vh
