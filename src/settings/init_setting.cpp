// The device's settings: data id into the record, the operating mode, and in
// mode 3 the per-signal alarm attributes, then the Modbus master's own.
//
//   {
//     "appSetting": {"b_mode": "3"},
//     "thresholdSetting": {
//       "INPUT_STATUS_0": {"SignalName": "A相电流下下限告警", "NMAlarmID": "02013",
//                          "ID": "17", "SignalNumber": "1"}
//     }
//   }
//
// Every key may be missing or null. b_mode is read as atoi reads its text;
// thresholdSetting only in mode 3, and of its members only objects. Anything
// else in the object is the Modbus master's (SPModbus::InitSetting).

#include <cstdint>
#include <iostream>
#include <string>

#include <json/value.h>

#include "plugin/vova.h"
#include "settings/mode_text.h"

namespace {

// A key is given when it is present and not null.
bool given(const Json::Value& value) { return !value.isNull(); }

}  // namespace

template <typename Data, typename Protocol, int kPublishedId>
bool UniDataDevice<Data, Protocol, kPublishedId>::InitSetting(const Json::Value& settings) {
    const uint32_t data_id = this->data_id_;
    record_.data_id = data_id;

    const Json::Value& app = settings["appSetting"];
    if (app.isObject() && given(app["b_mode"])) {
        b_mode_ = mode_from_text(app["b_mode"].asString());
        std::cout << "InitSetting " << data_id << " b_mode_:" << b_mode_ << std::endl;
    }

    if (b_mode_ == 3) {
        // The three "here" lines: kept as the host and its logs expect.
        std::cout << "here 1" << std::endl;
        const Json::Value& thresholds = settings["thresholdSetting"];
        if (given(thresholds)) {
            std::cout << "here 2" << std::endl;
            for (auto member = thresholds.begin(); member != thresholds.end(); ++member) {
                // The member's name as text; an array's elements have their
                // index as name, and looking that up by name fails below.
                const std::string key = member.key().asString();
                std::cout << "here " << key << std::endl;
                const Json::Value& entry = thresholds[key];
                if (!entry.isObject()) continue;

                if (given(entry["SignalName"])) {
                    // Read before the map is touched: a value that is not
                    // text raises before the key is added.
                    const std::string name = entry["SignalName"].asString();
                    signal_names_[key] = name;
                }

                std::string alarm_key;
                for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
                    const Json::Value& value = entry[part];
                    if (given(value))
                        alarm_key += value.asString();
                    else
                        std::cout << data_id << ' ' << part << " is missing" << std::endl;
                    alarm_key += ';';
                }
                // The look-ups add the key to the host's maps, with 0, if it is
                // not there yet: kept as the host and its logs expect.
                std::cout << "mobile:" << key << ':' << alarm_key
                          << " level:" << this->threshold_levels_[key]
                          << " value:" << this->threshold_values_[key] << std::endl;
                alarm_keys_[key] = alarm_key;
            }
        }
    }

    return Protocol::InitSetting(settings);
}

template bool UniDataDevice<VOVA_Data_t, SPModbus, 5080>::InitSetting(const Json::Value&);
