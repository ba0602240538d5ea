#include "line/round_runner.h"

#include <cstdint>

#include "host/sp_modbus.h"
#include "host_standin/device_access.h"
#include "line/modbus_link.h"
#include "stop_signal.h"

namespace vh {

namespace {
// A device that keeps asking is not polling a cabinet any more.
constexpr unsigned kMostReadsPerRound = 1000;

// Brackets one call into the device for the watcher, if there is one.
class WatchedCall {
public:
    explicit WatchedCall(DeviceCallWatcher* watcher) : watcher_(watcher) {
        if (watcher_ != nullptr) watcher_->call_begins();
    }
    ~WatchedCall() {
        if (watcher_ != nullptr) watcher_->call_ends();
    }
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    DeviceCallWatcher* watcher_;
};

void fail(SPModbus& device, DeviceCallWatcher* watcher) {
    const WatchedCall call(watcher);
    host::fail_exchange(device);
}

}  // namespace

RoundResult run_round(SPModbus& device, ModbusLink& link, DeviceCallWatcher* watcher) {
    RoundResult result;
    {
        const WatchedCall call(watcher);
        device.RefreshStatus();
    }
    host::ReadRequest request{};
    uint16_t words[host::kMaxRegisters];
    while (host::take_pending_read(device, request)) {
        if (tool::stop_requested()) {
            result.stopped = true;
            return result;
        }
        const std::string what =
            "read " + std::to_string(request.count) + " at " + std::to_string(request.start);
        if (++result.reads > kMostReadsPerRound) {
            fail(device, watcher);
            result.failure =
                "the device asked for more than " + std::to_string(kMostReadsPerRound) + " reads";
            return result;
        }
        if (request.count < 1 || request.count > static_cast<int>(host::kMaxRegisters)) {
            fail(device, watcher);
            result.failure = what + ": not a possible register count";
            return result;
        }
        if (!link.read_registers(request.start, request.count, words)) {
            if (tool::stop_requested()) {  // cut short, not failed
                result.stopped = true;
                return result;
            }
            fail(device, watcher);
            result.failure = what + ": " + link.last_error();
            return result;
        }
        result.answers.push_back({request.start, std::vector<uint16_t>(words, words + request.count)});
        const WatchedCall call(watcher);
        host::deliver_registers(device, words, static_cast<unsigned>(request.count));
    }
    return result;
}

}  // namespace vh
