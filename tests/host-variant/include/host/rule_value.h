#pragma once
// One collected threshold-rule outcome that the host checks in batches.

#include <string>

struct rule_value {
    std::string value;
    std::string level;
    std::string signal_key;
    std::string alarm_id;
};
