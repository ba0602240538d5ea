/*
 * Checks the few settings keys whose type matters and throws an InputError naming the file and key
 * path of the first bad one. load_settings reads a file and passes it through check_settings,
 * which looks at appSetting, thresholdSetting and modbusSetting in turn. Absent and null keys are
 * accepted, and the settings are not changed.
 */
#include "settings_check.h"

#include "json_file.h"

namespace vh {

namespace {

using tool::InputError;

// What a value is, as an error message names it.
std::string kind_of(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "a number";
        case Json::stringValue:
            return "text";
        case Json::booleanValue:
            return "a boolean";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
    }
    return "a value";
}

// The device reads these as text: anything the JSON library can turn into
// text will do; arrays and objects have none.
bool has_text(const Json::Value& value) { return !value.isArray() && !value.isObject(); }

void expect_text(const Json::Value& value, const std::string& path) {
    if (!has_text(value))
        throw InputError(path + ": expected text or a number, found " + kind_of(value));
}

// The fields of one thresholdSetting entry that the device reads as text.
constexpr const char* kSignalFields[] = {"SignalName", "NMAlarmID", "ID", "SignalNumber"};

constexpr int kFirstUnit = 1;
constexpr int kLastUnit = 247;

}  // namespace

// Lookups go through a const reference, so a missing key reads as null and is not inserted.
void check_settings(const Json::Value& settings, const std::string& origin) {
    const std::string at = origin.empty() ? std::string() : origin + ": ";
    if (!settings.isObject()) throw InputError(at + "the settings are a JSON object");

    const Json::Value& app = settings["appSetting"];
    // The isObject test comes first because JsonCpp cannot look up a name in a number, a text or
    // an array.
    if (app.isObject() && !app["b_mode"].isNull())
        expect_text(app["b_mode"], at + "appSetting.b_mode");

    const Json::Value& thresholds = settings["thresholdSetting"];
    if (thresholds.isArray())
        throw InputError(at + "thresholdSetting: expected an object of signals, found an array");
    if (thresholds.isObject()) {
        for (const std::string& key : thresholds.getMemberNames()) {
            const Json::Value& entry = thresholds[key];
            if (!entry.isObject()) continue;  // the device skips it
            for (const char* field : kSignalFields)
                if (!entry[field].isNull())
                    expect_text(entry[field], at + "thresholdSetting." + key + "." + field);
        }
    }

    const Json::Value& modbus = settings["modbusSetting"];
    if (modbus.isNull()) return;
    if (!modbus.isObject())
        throw InputError(at + "modbusSetting: expected an object, found " + kind_of(modbus));
    const Json::Value& slave = modbus["slave"];
    // Both returns end the whole check, so a check of another section belongs above this one.
    if (slave.isNull()) return;
    // isIntegral goes first, so a text or an array does not reach asLargestInt. JsonCpp counts 3.0
    // as integral, so it passes as 3; 3.5 and 248 are refused and shown by value, an array by its
    // kind.
    if (!slave.isIntegral() || slave.asLargestInt() < kFirstUnit ||
        slave.asLargestInt() > kLastUnit)
        throw InputError(at + "modbusSetting.slave: expected a unit address from " +
                         std::to_string(kFirstUnit) + " to " + std::to_string(kLastUnit) +
                         ", found " +
                         (slave.isNumeric() ? slave.asString() : kind_of(slave)));
}

Json::Value load_settings(const std::string& path) {
    // An empty object rather than a null value, since check_settings and its callers expect an
    // object.
    if (path.empty()) return Json::Value(Json::objectValue);
    Json::Value settings = tool::read_json_file(path);
    check_settings(settings, path);
    return settings;
}

}  // namespace vh
