#pragma once
// vova-host read: holding registers straight from the line, one per line as
// decimal, hex and signed, for checking a register against the cabinet's
// manual. Register numbers are protocol addresses: register 100 is the
// address 100 that goes into the request.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "options.h"

namespace vh {

// Returns the exit status: 0 when the registers were read, 1 when the line
// failed them (one line on `errors` says why).
int read_registers_command(const RunOptions& options, const RawRead& read, std::ostream& out,
                           std::ostream& errors);

// One register as the command prints it: its number, decimal, hex, signed.
std::string register_line(int reg, uint16_t word);

}  // namespace vh
