#pragma once
// The output paths of a run looked at before anything is made or written:
// what can never work (a folder that is not there for a file, a file where
// a folder is wanted, a file that is not a database, no leave to write) is
// bad input, told by the option. A run and `check` both go through this;
// what only opening tells (another run holding the output) is the run's.
// What a crash left behind and the run mends at its start (a write the
// history database never finished) is no bad input: it is told, not refused.

#include <string>

#include "site/output_settings.h"

namespace vh {

// The MQTT queue file of a run with `mqtt`: the one given, or the one
// beside the history; empty without MQTT, and when neither is (the run's
// default then is in the working directory, named after the cabinet).
std::string queue_beside(const OutputSettings& outputs);

// What the checks found that the run mends by itself when it opens the
// output; empty when there is nothing.
struct OutputFindings {
    // "--history PATH: a write left unfinished by a crash (hot journal
    // PATH-journal)": the run's opening for writing rolls it back, as
    // SQLite does for any writer.
    std::string history_unfinished;
};

// Outputs with empty paths are not asked for. A file's folder must be there; so
// must the folder above `records`, which the run makes when it is not
// there (nothing else is made, by the run or here). Throws
// tool::InputError: "--history PATH: no folder DIR for it". Reads the
// history database only: what it finds to mend is left as it is, for the
// run. The MQTT queue checked is the one the run would open (queue_beside).
OutputFindings check_output_paths(const OutputSettings& outputs);

}  // namespace vh
