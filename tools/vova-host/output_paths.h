#pragma once
// The output paths of a run looked at before anything is made or written:
// what can never work (a folder that is not there for a file, a file where
// a folder is wanted, a file that is not a database, no leave to write) is
// bad input, told by the option. A run and `check` both go through this;
// what only opening tells (another run holding the output) is the run's.

#include <string>

namespace vh {

// Empty paths are outputs not asked for. Throws tool::InputError:
// "--history PATH: no folder DIR for it".
void check_output_paths(const std::string& records, const std::string& alarm_log,
                        const std::string& history);

}  // namespace vh
