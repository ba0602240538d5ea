#pragma once
// Serial line settings as the line really has them: the speeds the line
// driver knows, and the settings read back from an open line, compared
// with those asked for (a driver may keep another speed without a word).

#include <string>

struct termios;

namespace vh {

struct SerialEndpoint;

// True when the serial driver has a setting for this many bits per second.
bool is_supported_baud(int baud);

// The supported speeds, "50, 75, ..., 4000000", for a message.
std::string supported_bauds();

// True when `fd` is a pseudo-terminal (a simulated line).
bool is_pseudo_terminal(int fd);

// Empty when the line's settings are those asked for; else one line that
// says what the line runs at, e.g. "the line runs at 9600 8N1, not 19200 8N1".
// A pseudo-terminal's data bits and parity are not compared: it has none.
std::string line_mismatch(const termios& line, const SerialEndpoint& asked,
                          bool pseudo_terminal = false);

}  // namespace vh
