#include "run_outputs.h"

#include <chrono>
#include <cmath>
#include <string>

#include "json_file.h"

namespace vh {

void open_local_outputs(const RunOptions& options, Outputs& outputs) {
    if (!options.alarm_log.empty()) outputs.alarm_log.emplace(options.alarm_log);
    if (options.http) {
        outputs.live.emplace();
        outputs.live->set_interval(std::chrono::milliseconds(
            static_cast<long long>(std::llround(options.interval_s * 1000.0))));
        try {
            outputs.live_server.emplace(*outputs.live, options.http->address, options.http->port,
                                        options.http->hosts);
        } catch (const std::runtime_error& e) {
            throw tool::InputError(std::string("--http ") + e.what());
        }
    }
}

}  // namespace vh
