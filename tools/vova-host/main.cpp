// vova-host: drives the vova plugin as its host does, over real Modbus,
// against a cabinet on a serial line, a Modbus TCP gateway or a simulated
// cabinet, and shows what the device publishes and which alarms it raises.

#include <iostream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <ostream>

#include "check_command.h"
#include "exit_status.h"
#include "record/decode_command.h"
#include "json_file.h"
#include "options.h"
#include "plugin_lines.h"
#include "read_command.h"
#include "run_command.h"
#include "site_command.h"
#include "start_faults.h"
#include "stop_signal.h"
#include "whole_lines.h"

namespace {

// A run's console, in lines written whole from every polling thread: the
// host's own lines on standard output (`out`) and standard error (`notes`,
// the frame trace among them), and the plugin's own console lines, written
// to std::cout, each told under the cabinet whose device call printed it.
// In JSON mode standard output carries JSON only: the plugin's lines go to
// standard error. In quiet mode they go nowhere.
class RunConsole {
public:
    RunConsole(bool json, bool quiet)
        : saved_(std::cout.rdbuf()),
          standard_output_(saved_),
          standard_error_(std::cerr.rdbuf()),
          plugin_lines_(json ? std::cerr.rdbuf() : saved_, true),
          aside_(quiet ? nullptr : &plugin_lines_),
          out(&standard_output_),
          notes(&standard_error_) {}
    RunConsole(const RunConsole&) = delete;
    RunConsole& operator=(const RunConsole&) = delete;

private:
    std::streambuf* saved_;
    tool::WholeLines standard_output_;
    tool::WholeLines standard_error_;
    tool::WholeLines plugin_lines_;
    vh::PluginLinesAside aside_;

public:
    std::ostream out;
    std::ostream notes;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Blocks of 256 KiB and more are mapped on their own and given back
    // when freed. Left to itself glibc raises that bound to the largest block
    // freed so far, and the megabytes each /metrics answer of a large site
    // takes for a moment would stay in the heap, in the resident set, for the
    // rest of the run.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    try {
        const vh::Command command = vh::parse_command_line(argc, argv, std::cout);
        switch (command.kind) {
            case vh::Command::Kind::kHelpShown:
                return vh::kExitDone;
            case vh::Command::Kind::kDecode:
                vh::decode_record_file(command.decode_file, std::cout);
                return vh::kExitDone;
            case vh::Command::Kind::kRead:
                return vh::read_registers_command(command.run, command.read, std::cout, std::cerr);
            case vh::Command::Kind::kCheck: {
                // Its own stream on standard output: the plugin's lines are
                // sent to standard error through std::cout meanwhile.
                std::ostream out(std::cout.rdbuf());
                if (!command.run.site.empty()) {
                    vh::Site site = vh::load_site(command.run.site);
                    vh::add_http_hosts(site, command.site_http_hosts);
                    return vh::check_site(site, command.run, out);
                }
                return vh::check_setup(command.run, command.outputs, out);
            }
            case vh::Command::Kind::kCheckPlugin:
                return vh::print_plugin_fit(command.fit, std::cout);
            case vh::Command::Kind::kRun:
                break;
        }
        std::optional<vh::Site> site;  // read whole before anything is opened
        if (!command.run.site.empty()) {
            site = vh::load_site(command.run.site);
            vh::add_http_hosts(*site, command.site_http_hosts);
        }
        tool::catch_stop_signals();
        tool::catch_reopen_signal();
        RunConsole console(command.run.format == vh::Format::kJson, command.run.quiet);
        if (site) return vh::run_site(*site, command.run, console.out, console.notes);
        return vh::run_polling(command.run, command.outputs, console.out, console.notes);
    } catch (const vh::StoppedAtStart&) {
        return vh::kExitStopped + tool::stop_signal_number();
    } catch (const tool::InputError& e) {
        std::cout.flush();
        std::cerr << "vova-host: " << e.what() << std::endl;
        return vh::kExitBadInput;
    }
}
