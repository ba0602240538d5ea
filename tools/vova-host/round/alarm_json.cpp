/*
 * Turns one alarm change into a flat JSON object, leaving optional members out altogether rather
 * than writing them empty.
 */
#include "round/alarm_json.h"

#include "round/utc_text.h"

namespace vh {

Json::Value alarm_change_json(const AlarmChange& change, int round, const AlarmFields& fields) {
    Json::Value line(Json::objectValue);
    if (!fields.cabinet.empty()) line["cabinet"] = fields.cabinet;
    line["round"] = round;
    line["alarm"] = change.begins ? "begins" : "ends";
    line["key"] = change.key;
    line["id"] = change.id;
    line["text"] = change.text;
    if (fields.details) {
        line["ordinal"] = change.ordinal;
        // The same fact as "alarm" above, as a boolean for readers that want no text comparison.
        line["state"] = change.begins;
        line["time"] = utc_text(change.at);
    }
    return line;
}

}  // namespace vh
