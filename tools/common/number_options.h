#pragma once
// Checks for the programs' numeric options, run on the text as given, before
// CLI11 converts it: a whole number is decimal digits only (a "-1" handed to
// an unsigned option would otherwise wrap round to a huge count), and a
// number of seconds must be finite (NaN passes every comparison).

#include <charconv>
#include <cmath>
#include <cstdlib>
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

}  // namespace tool
