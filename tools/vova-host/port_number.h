#pragma once
// A TCP port as a user writes it in an option's value.

#include <exception>
#include <string>

#include "json_file.h"

namespace vh {

// The port `text` names, `lowest` (1, or 0 where any free port will do) to
// 65535; throws tool::InputError naming the option
// ("--tcp: \"x\" is not a port from 1 to 65535").
inline int port_number(const std::string& option, const std::string& text, int lowest = 1) {
    std::size_t used = 0;
    int number = -1;
    try {
        number = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || number < lowest || number > 65535)
        throw tool::InputError(option + ": \"" + text + "\" is not a port from " +
                               std::to_string(lowest) + " to 65535");
    return number;
}

}  // namespace vh
