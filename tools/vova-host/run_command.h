#pragma once
// vova-host's polling run of the cabinet the command line names: a site of
// one cabinet, run as every site is (site_command.h), its outputs named as
// the command line names them.

#include <iosfwd>

#include "options.h"
#include "site/site_file.h"

namespace vh {

// The command line's cabinet, line and outputs as a site of one cabinet.
// Throws tool::InputError for a settings file it cannot take.
Site one_cabinet_site(const RunOptions& options, const OutputSettings& outputs);

// Returns the exit status (exit_status.h). Throws tool::InputError for bad input found
// before the first round.
int run_polling(const RunOptions& options, const OutputSettings& outputs, std::ostream& out,
                std::ostream& notes);

}  // namespace vh
