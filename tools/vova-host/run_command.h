#pragma once
// vova-host's polling run: load the plugin, make and set up the device,
// then rounds until the count is reached or a stop is requested.

#include <iosfwd>

#include "options.h"

namespace vh {

// Returns the exit status. Throws tool::InputError for bad input found
// before the first round.
int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes);

}  // namespace vh
