#pragma once
// What vova-host sends upstream, apart from how it is sent: the topics of a
// cabinet and the JSON of each message.
//
//   PREFIX/CABINET/record   each published record: every field by name, as
//                           `decode` gives it, with "round" and "seq" (QoS 1)
//   PREFIX/CABINET/latest   the same, retained: the newest record
//   PREFIX/CABINET/alarm    each alarm that begins or ends (QoS 1)
//   PREFIX/CABINET/status   "online", retained; "offline" (retained) when
//                           vova-host stops or its connection dies
//
// "seq" numbers the messages in the order they were queued, across runs of
// vova-host with the same queue: a message delivered twice has the same seq.

#include <string>

#include <json/value.h>

#include "round/device_calls.h"

namespace vh {

struct CabinetTopics {
    std::string record;
    std::string latest;
    std::string alarm;
    std::string status;
};

// `cabinet` is made fit for one topic level.
CabinetTopics cabinet_topics(const std::string& prefix, const std::string& cabinet);

// {every record field, "round"} or, for a publication that is not a whole
// record, {"data_id", "bytes", "round"}.
Json::Value record_message(const Publication& publication, int round);

// {"round", "alarm": "begins"|"ends", "state", "key", "id", "text",
//  "ordinal", "time"}
Json::Value alarm_message(const AlarmChange& change, int round);

// `text` made fit for one level of a topic: '/', '+', '#' and control
// characters become '_'; empty text becomes "_".
std::string topic_level(const std::string& text);

}  // namespace vh
