// vova-host: drives the vova plugin as its host does, over real Modbus,
// against a cabinet on a serial line, a Modbus TCP gateway or a simulated
// cabinet, and shows what the device publishes and which alarms it raises.

#include <iostream>
#include <optional>
#include <ostream>

#include "check_command.h"
#include "record/decode_command.h"
#include "json_file.h"
#include "options.h"
#include "read_command.h"
#include "run_command.h"
#include "site_command.h"
#include "start_faults.h"
#include "stop_signal.h"

namespace {

// In JSON mode standard output carries JSON only: the plugin's own console
// lines, written to std::cout, go to standard error while the host writes
// to the real standard output. In quiet mode they go nowhere.
class PluginLinesToStderr {
public:
    PluginLinesToStderr(bool active, bool quiet) : saved_(std::cout.rdbuf()) {
        if (quiet)
            std::cout.rdbuf(nullptr);  // the stream fails quietly, as on a closed file
        else if (active)
            std::cout.rdbuf(std::cerr.rdbuf());
    }
    ~PluginLinesToStderr() { std::cout.rdbuf(saved_); }
    PluginLinesToStderr(const PluginLinesToStderr&) = delete;
    PluginLinesToStderr& operator=(const PluginLinesToStderr&) = delete;
    std::streambuf* standard_output() const { return saved_; }

private:
    std::streambuf* saved_;
};

}  // namespace

int main(int argc, char** argv) {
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
                if (!command.run.site.empty())
                    return vh::check_site(vh::load_site(command.run.site), command.run, out);
                return vh::check_setup(command.run, out);
            }
            case vh::Command::Kind::kCheckPlugin:
                return vh::print_plugin_fit(command.fit, std::cout);
            case vh::Command::Kind::kRun:
                break;
        }
        std::optional<vh::Site> site;  // read whole before anything is opened
        if (!command.run.site.empty()) site = vh::load_site(command.run.site);
        tool::catch_stop_signals();
        tool::catch_reopen_signal();
        const PluginLinesToStderr redirect(command.run.format == vh::Format::kJson,
                                           command.run.quiet);
        std::ostream out(redirect.standard_output());
        if (site) return vh::run_site(*site, command.run, out, std::cerr);
        return vh::run_polling(command.run, out, std::cerr);
    } catch (const vh::StoppedAtStart&) {
        return vh::kExitStopped + tool::stop_signal_number();
    } catch (const tool::InputError& e) {
        std::cout.flush();
        std::cerr << "vova-host: " << e.what() << std::endl;
        return vh::kExitBadInput;
    }
}
