#pragma once
// vova-host's exit statuses, the same for every command (the help's
// "Exit status" footer, options.cpp, says what each means to the user).

namespace vh {

constexpr int kExitDone = 0;      // every round asked for completed, every output written
constexpr int kExitFailed = 1;    // rounds failed or outputs not written
constexpr int kExitBadInput = 2;  // bad usage or input, before any polling
constexpr int kExitStopped = 128; // + the signal's number: 130 SIGINT, 143 SIGTERM

}  // namespace vh
