#pragma once
// An alarm log line's JSON, appended to a buffer the caller keeps: the same
// bytes as tool::to_json_line gives for the same members (compact, members
// in the order of their names, which the caller keeps; strings in UTF-8 as
// they are, with only '"', '\\' and control characters escaped), with no
// tree of values and, once the buffer is warm, no allocation.

#include <chrono>
#include <string>

namespace vh {

// `text` as a JSON string, quoted.
void append_json_string(std::string& out, const std::string& text);

// "{", then "alarm" when given and "cabinet" when not empty.
void append_json_line_start(std::string& out, const char* alarm, const std::string& cabinet);
// One member more, after a comma unless it is the first.
void append_json_member(std::string& out, const char* name, const std::string& text);
void append_json_member(std::string& out, const char* name, long long number);
void append_json_member(std::string& out, const char* name, bool value);
// "time", as utc_text writes it.
void append_json_time(std::string& out, std::chrono::system_clock::time_point at);

}  // namespace vh
