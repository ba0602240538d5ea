#pragma once
// Checks for the programs' numeric options, run on the text as given, before
// CLI11 converts it: a whole number is decimal digits only (a "-1" handed to
// an unsigned option would otherwise wrap round to a huge count), and a
// number of seconds must be finite (NaN passes every comparison).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

namespace tool {

// A whole number from `least` to `most`, as decimal digits.
inline CLI::Validator whole_number(unsigned long long least, unsigned long long most) {
    const std::string range = std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, range](std::string& text) -> std::string {
            unsigned long long value = 0;
            const char* const first = text.data();
            const char* const last = first + text.size();
            const auto parsed = std::from_chars(first, last, value);
            const bool in_range = !text.empty() && parsed.ec == std::errc() &&
                                  parsed.ptr == last && value >= least && value <= most;
            if (in_range) return std::string();
            return "expected a whole number from " + range + ", found \"" + text + "\"";
        },
        "INT in " + range, "whole number");
}

// A finite decimal number from `least` to `most`.
inline CLI::Validator finite_number(double least, double most) {
    std::string range = CLI::detail::to_string(least) + " to " + CLI::detail::to_string(most);
    return CLI::Validator(
        [least, most, range](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
            const bool in_range = std::isfinite(value) && end == text.c_str() + text.size() &&
                                  value >= least && value <= most;
            if (in_range) return std::string();
            return "expected a number from " + range + ", found \"" + text + "\"";
        },
        "NUMBER in " + range, "finite number");
}

// A size in bytes as people write it: decimal digits, optionally followed
// by K, M or G (any case; 1024, 1024^2, 1024^3 bytes), optionally followed
// by "B" or "iB": "4096", "512K", "10M", "10MB", "1GiB". Nothing when the
// text is not one, or the size does not fit in 64 bits.
inline std::optional<std::uint64_t> parse_byte_size(const std::string& text) {
    std::uint64_t value = 0;
    const char* const first = text.data();
    const char* const last = first + text.size();
    const auto parsed = std::from_chars(first, last, value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr == first) return std::nullopt;
    std::string unit(parsed.ptr, last);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int shift = 0;
    if (!unit.empty() && (unit[0] == 'K' || unit[0] == 'M' || unit[0] == 'G')) {
        shift = unit[0] == 'K' ? 10 : unit[0] == 'M' ? 20 : 30;
        unit.erase(0, 1);
        if (unit == "IB" || unit == "B") unit.clear();
    } else if (unit == "B") {
        unit.clear();
    }
    if (!unit.empty()) return std::nullopt;
    if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

// A size in bytes (parse_byte_size) that is 0 or from `least` to `most`;
// the text is replaced by its number of bytes, so an option takes it with
// ->transform (->check would keep the text as given).
inline CLI::Validator byte_size(std::uint64_t least, std::uint64_t most) {
    const std::string range = "0 or " + std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [least, most, range](std::string& text) -> std::string {
            const std::optional<std::uint64_t> bytes = parse_byte_size(text);
            if (bytes && (*bytes == 0 || (*bytes >= least && *bytes <= most))) {
                text = std::to_string(*bytes);
                return std::string();
            }
            return "expected a size in bytes, " + range + " (K, M, G: 1024, 1024^2, 1024^3), found \"" +
                   text + "\"";
        },
        "SIZE", "byte size");
}

}  // namespace tool
