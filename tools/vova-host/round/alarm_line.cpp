/*
 * Builds one line of JSON by appending straight to the caller's string. A line is opened with
 * append_json_line_start, members follow in the order they are called, and the caller adds the
 * closing brace, since nothing here does. The only state between calls is the text itself, whose
 * last character decides whether a comma is due.
 */
#include "round/alarm_line.h"

#include <cstdio>

#include "round/utc_text.h"

namespace vh {

namespace {

void append_name(std::string& out, const char* name) {
    // A finished string value ends in a quote, so text containing '{' is never taken for the
    // line's start.
    if (out.empty() || out.back() != '{') out += ',';
    out += '"';
    out += name;
    out += "\":";
}

}  // namespace

void append_json_string(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                    out.append(escaped, sizeof escaped);
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

void append_json_line_start(std::string& out, const char* alarm, const std::string& cabinet) {
    out += '{';
    if (alarm != nullptr) {
        append_name(out, "alarm");
        // Appended without escaping, so it must hold no quote, backslash or control character.
        out += '"';
        out += alarm;
        out += '"';
    }
    if (!cabinet.empty()) append_json_member(out, "cabinet", cabinet);
}

void append_json_member(std::string& out, const char* name, const std::string& text) {
    append_name(out, name);
    append_json_string(out, text);
}

void append_json_member(std::string& out, const char* name, long long number) {
    append_name(out, name);
    // The longest long long takes 20 characters with its sign, plus the terminator.
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", number);
    out.append(digits, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Text must come as a std::string: a bare char pointer converts to bool and would land here.
void append_json_member(std::string& out, const char* name, bool value) {
    append_name(out, name);
    out += value ? "true" : "false";
}

void append_json_time(std::string& out, std::chrono::system_clock::time_point at) {
    append_name(out, "time");
    char text[kUtcTextRoom];
    out += '"';
    out.append(text, put_utc_text(at, text));
    out += '"';
}

}  // namespace vh
