#include "run_outputs.h"

#include <chrono>
#include <cmath>
#include <string>

#include "json_file.h"
#include "start_faults.h"

namespace vh {

void open_local_outputs(const RunOptions& options, Outputs& outputs) {
    if (!options.alarm_log.empty()) outputs.alarm_log.emplace(options.alarm_log);
    if (options.http) {
        outputs.live_site.emplace();
        const WebConfig web =
            options.http->config.empty() ? WebConfig{} : load_web_config(options.http->config);
        try {
            outputs.live_server.emplace(*outputs.live_site, options.http->address, options.http->port,
                                        options.http->hosts, web);
        } catch (const tool::InputError&) {
            throw;  // names the web configuration itself
        } catch (const std::runtime_error& e) {
            throw tool::InputError(std::string("--http ") + e.what());
        }
    }
}

void open_history(std::optional<HistoryStore>& history, const std::string& path, Cabinet cabinet,
                  unsigned long keep, PassingFaultWait* wait) {
    for (;;) {
        try {
            history.emplace(path, cabinet, keep);
            return;
        } catch (const HistoryError& e) {
            if (!e.busy || wait == nullptr) throw tool::InputError(e.what());
            wait->wait(e.what());
        }
    }
}

}  // namespace vh
