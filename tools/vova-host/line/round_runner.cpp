/*
 * Runs one polling round by passing requests and registers between the device and the Modbus link.
 * After the refresh call, the loop takes one pending read at a time, performs it on the link and
 * delivers its words, until no read is pending. A failed read ends the round through fail(), while
 * a stop ends it without telling the device.
 */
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
    run_round(device, link, result, watcher);
    return result;
}

void run_round(SPModbus& device, ModbusLink& link, RoundResult& result,
               DeviceCallWatcher* watcher) {
    // keep_answers is left as the caller set it; the other fields start afresh.
    result.reads = 0;
    result.failure.clear();
    result.stopped = false;
    result.answers.clear();
    {
        // The block ends the watched call before the first wait on the line.
        const WatchedCall call(watcher);
        device.RefreshStatus();
    }
    host::ReadRequest request{};
    uint16_t words[host::kMaxRegisters];
    while (host::take_pending_read(device, request)) {
        if (tool::stop_requested()) {
            result.stopped = true;
            return;
        }
        // Built only when the read fails.
        const auto what = [&request] {
            return "read " + std::to_string(request.count) + " at " + std::to_string(request.start);
        };
        // Counted before the check, so request 1001 is refused unread and reads stays at 1001.
        if (++result.reads > kMostReadsPerRound) {
            fail(device, watcher);
            result.failure =
                "the device asked for more than " + std::to_string(kMostReadsPerRound) + " reads";
            return;
        }
        // Must precede the read: words holds only kMaxRegisters entries.
        if (request.count < 1 || request.count > static_cast<int>(host::kMaxRegisters)) {
            fail(device, watcher);
            result.failure = what() + ": not a possible register count";
            return;
        }
        if (!link.read_registers(request.start, request.count, words)) {
            // read_registers also returns false on a stop, so this is checked before the device is
            // told of a failure.
            if (tool::stop_requested()) {  // cut short, not failed
                result.stopped = true;
                return;
            }
            fail(device, watcher);
            result.failure = what() + ": " + link.last_error();
            return;
        }
        if (result.keep_answers) {
            RegisterRead& answer = result.answers.add();
            answer.start = request.start;
            answer.words.assign(words, words + request.count);
        }
        // Destroyed at the end of each pass, so the next read's wait is not counted as device
        // time.
        const WatchedCall call(watcher);
        host::deliver_registers(device, words, static_cast<unsigned>(request.count));
    }
}

}  // namespace vh
