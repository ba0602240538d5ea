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
//     "changes": false               false: no register moves from round to round
//   }
//
// Unknown keys are refused, so that a misspelt key is never silently ignored;
// later kinds of behaviour (such as faults injected into chosen reads) come
// as further keys of this object.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace sim {

struct Scenario {
    std::optional<uint16_t> fill;
    std::vector<std::pair<int, uint16_t>> registers;  // each register at most once
    bool changes = true;
};

// Throw tool::InputError with a one-line reason naming `origin`.
Scenario scenario_from_json(const Json::Value& root, const std::string& origin);
Scenario load_scenario(const std::string& path);

}  // namespace sim
