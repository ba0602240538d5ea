#pragma once
// The output paths of a run looked at before anything is made or written:
// what can never work (a folder that is not there for a file, a file where
// a folder is wanted, a file that is not a database, no leave to write) is
// bad input, told by the option. A run and `check` both go through this;
// what only opening tells (another run holding the output) is the run's.
// What a crash left behind and the run mends at its start (a write the
// history database never finished) is no bad input: it is told, not refused.

#include <string>

namespace vh {

// What the checks found that the run mends by itself when it opens the
// output; empty when there is nothing.
struct OutputFindings {
    // "--history PATH: a write left unfinished by a crash (hot journal
    // PATH-journal)": the run's opening for writing rolls it back, as
    // SQLite does for any writer.
    std::string history_unfinished;
};

// Empty paths are outputs not asked for. Throws tool::InputError:
// "--history PATH: no folder DIR for it". Reads the history database only:
// what it finds to mend is left as it is, for the run.
OutputFindings check_output_paths(const std::string& records, const std::string& alarm_log,
                                  const std::string& history);

}  // namespace vh
