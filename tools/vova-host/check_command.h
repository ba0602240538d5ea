#pragma once
// vova-host check: a dry run. Loads the plugin and the settings as a run
// would, then says what a round would poll (each read's start and count),
// the unit and the link's settings, and exits; nothing goes on the line.

#include <iosfwd>
#include <vector>

#include "host_standin/device_access.h"

#include "options.h"

namespace vh {

// Returns the exit status (0). Throws tool::InputError as a run would for
// a plugin or settings it cannot take.
// The round's reads, learnt by answering each with zeros in process.
std::vector<host::ReadRequest> reads_of_a_round(SPModbus& device);

int check_setup(const RunOptions& options, std::ostream& out);

}  // namespace vh
