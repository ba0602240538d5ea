/*
 * Builds the topic strings and JSON bodies of upstream messages; sending them is left to the
 * caller.
 */
#include "mqtt/mqtt_messages.h"

#include "round/alarm_json.h"
#include "record/record_json.h"
#include "record/record_layout.h"

namespace vh {

CabinetTopics cabinet_topics(const std::string& prefix, const std::string& cabinet) {
    std::string base = prefix;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Prefix "a/b//" with cabinet "x/1" gives "a/b/x_1/"; the prefix keeps its inner slashes.
    base += '/' + topic_level(cabinet) + '/';
    return {base + "record", base + "latest", base + "alarm", base + "status"};
}

Json::Value record_message(const Publication& publication, int round) {
    Json::Value message(Json::objectValue);
    // record_to_json gets a bare pointer without a length, so only an image of exactly kRecordSize
    // bytes may reach it.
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
    return alarm_change_json(change, round, AlarmFields{std::string(), true});
}

std::string topic_level(const std::string& text) {
    std::string level = text;
    for (char& c : level) {
        // Where char is signed, UTF-8 bytes from 0x80 up would count as below 0x20 without the
        // cast.
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    }
    return level.empty() ? "_" : level;
}

}  // namespace vh
