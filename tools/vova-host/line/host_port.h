#pragma once
// A host and a TCP port as a user writes them in an option's value.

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

struct HostPort {
    std::string host;
    std::string port;  // as written; empty when none was given
};

// "HOST[:PORT]" or "[IPv6]:PORT" in two parts; with `bare_ipv6`, text with
// several colons and no brackets is an IPv6 address alone. Throws
// tool::InputError naming `option` and showing `shown` (the option's whole
// value) when there is no host, a ':' with no port after it, or the text is
// not of the `form` given ("HOST[:PORT]", "mqtt://HOST[:PORT]").
inline HostPort split_host_port(const std::string& option, const std::string& text,
                                const std::string& shown, const std::string& form,
                                bool bare_ipv6) {
    const auto fail = [&](const std::string& why) {
        return tool::InputError(option + ": \"" + shown + "\" " + why);
    };
    HostPort parts;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw fail("lacks ']'");
        parts.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw fail("is not " + form);
            has_port = true;
            parts.port = text.substr(close + 2);
        }
    } else {
        const auto colon = text.find(':');
        if (colon != std::string::npos && (!bare_ipv6 || colon == text.rfind(':'))) {
            parts.host = text.substr(0, colon);
            has_port = true;
            parts.port = text.substr(colon + 1);
        } else {
            parts.host = text;
        }
    }
    if (parts.host.empty()) throw fail("names no host");
    if (has_port && parts.port.empty()) throw fail("names no port");
    return parts;
}

}  // namespace vh
