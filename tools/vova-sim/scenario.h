#pragma once
// A scenario: what a test or a demonstration wants the simulated cabinet to
// hold. A JSON object; every key is optional:
//
//   {
//     "fill": 0,                     every register starts at this value and stays there
//     "registers": {                 registers that hold the given values and stay there:
//       "650": 4,                      one register
//       "4813": [1, 0, 2]              consecutive registers from the one named
//     },
//     "changes": false,              false: no register moves from round to round
//     "faults": [                    faults injected into chosen reads (fault_plan.h):
//       {"round": 3, "read": 10, "kind": "no_reply"},
//       {"round": 5, "register": 1132, "kind": "late_reply", "delay_ms": 1500, "times": 1},
//       {"round": 7, "read": 2, "kind": "exception", "code": 4}
//     ]
//   }
//
// A fault names its round, its read (by number in the round or by start
// register) and its kind ("no_reply", "exception", "wrong_count", "bad_crc",
// "late_reply", "hang_up"); "times" limits it to that many requests of the
// read (default: every request of it in that round, retries included);
// "code" (default 4) and "delay_ms" (default 2000) go with the kinds named.
//
// Unknown keys are refused, so that a misspelt key is never silently ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "fault_plan.h"

namespace sim {

struct Scenario {
    std::optional<uint16_t> fill;
    std::vector<std::pair<int, uint16_t>> registers;  // each register at most once
    bool changes = true;
    std::vector<Fault> faults;
};

// Throw tool::InputError with a one-line reason naming `origin`.
Scenario scenario_from_json(const Json::Value& root, const std::string& origin);
Scenario load_scenario(const std::string& path);

}  // namespace sim
