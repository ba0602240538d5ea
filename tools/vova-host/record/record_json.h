#pragma once
// A record image as JSON: every field by name, analog values as the
// shortest decimals that read back as the same single-precision numbers.

#include <string>

#include <json/value.h>

namespace vh {

// `image` holds kRecordSize bytes.
Json::Value record_to_json(const unsigned char* image);

// The seven-byte time stamp as "YYYY-MM-DD hh:mm:ss".
std::string time_stamp_text(const unsigned char* stamp);

// The shortest decimal (up to 9 significant digits) that reads back as
// `value` in single precision, as a double.
double shortest_decimal(float value);

}  // namespace vh
