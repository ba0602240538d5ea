#pragma once
// An alarm change as JSON: the one serialiser of the outputs that write
// alarm changes (the console's JSON lines, the alarm log's changes mode, the
// MQTT alarm messages), each choosing the fields it carries.
//
//   always         "round", "alarm": "begins"|"ends", "key", "id", "text"
//   with a cabinet "cabinet" (a site's cabinet's line among others)
//   with details   "ordinal" (the signal call's place in its round), "state"
//                  (true when it begins) and "time" (the call's, UTC, ISO 8601
//                  with milliseconds)

#include <string>

#include <json/value.h>

#include "round/device_calls.h"

namespace vh {

struct AlarmFields {
    std::string cabinet;  // empty: none
    bool details = false;
};

Json::Value alarm_change_json(const AlarmChange& change, int round, const AlarmFields& fields);

}  // namespace vh
