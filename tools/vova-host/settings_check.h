#pragma once
// The host's look at a device's settings before it hands them, unchanged,
// to the device: every key that the device or the Modbus master reads must
// hold a value it can take, so that a wrong type is told by its key
// ("appSetting.b_mode: expected text or a number, found an array") instead
// of as the JSON library's error from inside the device.

#include <string>

#include <json/value.h>

namespace vh {

// Throws tool::InputError, "<origin>: <key path>: <what is wrong>".
void check_settings(const Json::Value& settings, const std::string& origin);

// The settings file a run hands its device, read and checked; {} when
// `path` is empty. Throws tool::InputError.
Json::Value load_settings(const std::string& path);

}  // namespace vh
