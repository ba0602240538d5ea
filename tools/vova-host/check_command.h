#pragma once
// vova-host check: a dry run. Loads the plugin and the settings as a run
// would, then says what a round would poll (each read's start and count),
// the unit and the link's settings, and exits; nothing goes on the line.

#include <iosfwd>

#include "options.h"

namespace vh {

// Returns the exit status (0). Throws tool::InputError as a run would for
// a plugin or settings it cannot take.
int check_setup(const RunOptions& options, const OutputSettings& outputs, std::ostream& out);

}  // namespace vh
