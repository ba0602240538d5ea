#pragma once
// JSON documents that users hand the tools (settings, scenarios): read whole
// and strictly (no comments, no trailing commas, no duplicate keys), with
// every problem told in one line that names the file and, for a syntax
// error, the line and column; and JSON as the tools write it.

#include <cstddef>
#include <stdexcept>
#include <string>

#include <json/value.h>

namespace tool {

// A problem with what the user gave; its text is one line, fit to print.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws InputError when the file cannot be read or is not JSON.
Json::Value read_json_file(const std::string& path);

// `origin` names the text in error messages (usually its file name).
Json::Value parse_json_text(const std::string& text, const std::string& origin);

// JSON as the tools print it: UTF-8 text unescaped, reals with up to 15
// significant digits. One line, or indented for people.
std::string to_json_line(const Json::Value& value);
std::string to_json_pretty(const Json::Value& value);

// One line with reals to 17 significant digits, so that every double (a
// single-precision reading widened to double among them) reads back exactly.
std::string to_exact_json_line(const Json::Value& value);

// The most bytes read_file takes unless told otherwise; the documents users
// hand the tools are far smaller.
constexpr std::size_t kMostFileBytes = 64 * 1024 * 1024;

// Reads a whole file as bytes; throws InputError with the system's reason,
// or when it holds more than `most` bytes.
std::string read_file(const std::string& path, std::size_t most = kMostFileBytes);

}  // namespace tool
