#pragma once
// A site in one vova-host (`--site SITE.yaml`): every cabinet's device made
// from the one loaded plugin, one polling thread per line (site/line_poller.h),
// and the site's outputs shared by all cabinets: record files under
// RECORDS/<cabinet>/, one history database, one alarm log, one MQTT
// connection with each cabinet under PREFIX/<cabinet>/. The command line's
// one cabinet runs here too, as a site of one (run_command.h). And
// `check --site`.

#include <iosfwd>
#include <string>
#include <vector>

#include "options.h"
#include "output_paths.h"
#include "site/site_file.h"

namespace vh {

class PassingFaultWait;

// Returns the exit status (exit_status.h); a run ends when every line has ended.
// A line lost to a fault retrying cannot mend stops only its own cabinets;
// the others go on. Throws tool::InputError for bad input found before the
// first round.
int run_site(const Site& site, const RunOptions& options, std::ostream& out, std::ostream& notes);

// The command line's --http-host names added to the site file's http
// (which the file's http-host may already give). Throws tool::InputError
// when the site serves no live page.
void add_http_hosts(Site& site, const std::vector<std::string>& hosts);

// Every cabinet's settings checked as a run's are, before anything is
// opened; throws tool::InputError naming the place in the site file.
void check_site_settings(const Site& site);

// What a site's run checks at its start, before anything is opened: every
// cabinet's settings, every line's endpoint (a serial device that is no
// terminal, a host name that does not resolve) and the output paths;
// throws tool::InputError naming the place in the site file. A fault that
// passes by itself is waited out with `wait` (none: left to the rounds).
// Returns what a crash left in an output that the run mends at its opening.
OutputFindings check_site_start(const Site& site, PassingFaultWait* wait);

// What each line will poll: its cabinets, units, intervals and settings,
// and whether the line can give each cabinet its interval.
int check_site(const Site& site, const RunOptions& options, std::ostream& out);

}  // namespace vh
