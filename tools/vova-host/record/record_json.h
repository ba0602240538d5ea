#pragma once
// A record image as JSON: every field by name, analog values as the
// shortest decimals that read back as the same single-precision numbers.

#include <cstddef>
#include <iosfwd>
#include <string>

#include <json/value.h>

namespace vh {

// `image` holds kRecordSize bytes.
Json::Value record_to_json(const unsigned char* image);

// Writes the text of tool::to_json_pretty(record_to_json(image)), byte for
// byte, straight from the bytes: no tree of values, no JSON writer, a
// fraction of the time. What `vova-host decode` prints.
void write_record_json(const unsigned char* image, std::ostream& out);

// The seven-byte time stamp as "YYYY-MM-DD hh:mm:ss".
std::string time_stamp_text(const unsigned char* stamp);
// The same into `text`, with no allocation.
constexpr std::size_t kTimeStampRoom = 32;
void put_time_stamp(const unsigned char* stamp, char (&text)[kTimeStampRoom]);

// The shortest decimal (up to 9 significant digits) that reads back as
// `value` in single precision, as a double.
double shortest_decimal(float value);

// That decimal as printf's "%.15g" writes the double: its digits without
// the zeros that end them, fixed for powers of ten from -4 to 14, else with
// an exponent of at least two digits. Returns the length written to `out`.
std::size_t shortest_decimal_text(float value, char (&out)[32]);

}  // namespace vh
