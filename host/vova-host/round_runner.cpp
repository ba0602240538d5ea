/*
 * Alternates between device and link: the device leaves a read pending, the link performs it, and
 * the delivered words let the device go on. The round ends when nothing is pending, at a stop
 * request or at the first failure, which fail_exchange also tells the device.
 */
#include "round_runner.h"

#include <cstdint>

#include "host/sp_modbus.h"
#include "modbus_link.h"
#include "stop_signal.h"

namespace vh {

namespace {
// A device that keeps asking is not polling a cabinet any more.
constexpr unsigned kMostReadsPerRound = 1000;
}  // namespace

RoundResult run_round(SPModbus& device, ModbusLink& link) {
    RoundResult result;
    device.RefreshStatus();
    SPModbus::ReadRequest request{};
    uint16_t words[SPModbus::kMaxRegisters];
    while (device.take_pending_read(request)) {
        if (tool::stop_requested()) {
            result.stopped = true;
            return result;
        }
        const std::string what =
            "read " + std::to_string(request.count) + " at " + std::to_string(request.start);
        // Counted before the test, so request 1001 is refused unperformed and reads ends at 1001.
        if (++result.reads > kMostReadsPerRound) {
            device.fail_exchange();
            result.failure =
                "the device asked for more than " + std::to_string(kMostReadsPerRound) + " reads";
            return result;
        }
        // words has room for kMaxRegisters values, so a larger count must not reach the link.
        if (request.count < 1 || request.count > static_cast<int>(SPModbus::kMaxRegisters)) {
            device.fail_exchange();
            result.failure = what + ": not a possible register count";
            return result;
        }
        if (!link.read_registers(request.start, request.count, words)) {
            device.fail_exchange();
            result.failure = what + ": " + link.last_error();
            return result;
        }
        device.deliver_registers(words, static_cast<unsigned>(request.count));
    }
    return result;
}

}  // namespace vh
