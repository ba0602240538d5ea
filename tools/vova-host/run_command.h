#pragma once
// vova-host's polling run: load the plugin, make and set up the device,
// then rounds until the count is reached or a stop is requested.

#include <iosfwd>

#include "options.h"

namespace vh {

// Exit statuses, the same for every vova-host command.
constexpr int kExitDone = 0;      // every round asked for completed, every output written
constexpr int kExitFailed = 1;    // rounds failed or outputs not written
constexpr int kExitBadInput = 2;  // bad usage or input, before any polling
constexpr int kExitStopped = 128; // + the signal's number: 130 SIGINT, 143 SIGTERM

// Returns the exit status. Throws tool::InputError for bad input found
// before the first round.
int run_polling(const RunOptions& options, std::ostream& out, std::ostream& notes);

}  // namespace vh
