#include "run_outputs.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "json_file.h"
#include "start_faults.h"

namespace vh {

void open_local_outputs(const RunOptions& options, Outputs& outputs) {
    if (!options.alarm_log.empty()) {
        AlarmLogSettings log;
        log.path = options.alarm_log;
        log.mode = options.alarm_log_mode;
        log.max_size = options.alarm_log_max_size;
        log.keep = options.alarm_log_keep;
        outputs.alarm_log.emplace(log);
        if (outputs.alarm_log->cut_at_opening() > 0)
            outputs.console.problem("vova-host: --alarm-log " + log.path + ": the last " +
                                    std::to_string(outputs.alarm_log->cut_at_opening()) +
                                    " bytes, a line left partial by a crash, taken out");
    }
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
        // Served all the same: the page is the run's least part, and a
        // machine whose clock is not set yet would otherwise stop polling.
        const std::string dates = certificate_dates_problem(web, std::time(nullptr));
        if (!dates.empty()) outputs.console.problem("vova-host: " + dates);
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

void reopen_logs(Outputs& outputs) {
    if (!outputs.alarm_log) return;
    if (outputs.alarm_log->reopen())
        outputs.console.note("vova-host: SIGHUP: alarm log " + outputs.alarm_log->path() +
                             " opened again");
    else
        outputs.console.problem("vova-host: SIGHUP: " + outputs.alarm_log->last_error() +
                                "; the log goes on in the file it had");
}

}  // namespace vh
