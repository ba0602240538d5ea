#pragma once
// A message is one line, whatever the text it quotes holds: a line break or
// another control character from a user's file (a YAML block scalar, a
// database schema quoted in SQLite's error) is shown escaped.

#include <string>

namespace tool {

inline std::string one_line(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace tool
