/*
 * Turns a scenario's JSON into a Scenario, throwing InputError with the origin and the offending
 * key in the message. Each top-level key has its own check, and a key left out keeps the
 * Scenario's default. Registers are gathered as pairs of number and value, after passing the
 * checks on type, range and duplicates.
 */
#include "scenario.h"

#include <cstddef>
#include <string>
#include <vector>

#include "json_file.h"
#include "register_bank.h"

namespace sim {

namespace {

using tool::InputError;

uint16_t register_value(const Json::Value& value, const std::string& where) {
    // Checked before the cast, which would turn 65536 into 0.
    if (!value.isIntegral() || value.asLargestInt() < 0 || value.asLargestInt() > 0xFFFF)
        throw InputError(where + ": a register value is an integer from 0 to 65535");
    return static_cast<uint16_t>(value.asLargestInt());
}

int register_number(const std::string& key, const std::string& where) {
    std::size_t used = 0;
    int reg = -1;
    try {
        reg = std::stoi(key, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // std::stoi stops at the first character it can't use, so "100x" leaves `used` at 3 against a
    // size of 4 and is refused.
    if (used != key.size() || key.empty() || !RegisterBank::holds(reg))
        throw InputError(where + ": \"" + key + "\" is not a register from " +
                         std::to_string(RegisterBank::kFirst) + " to " +
                         std::to_string(RegisterBank::kLast));
    return reg;
}

void add_register(Scenario& out, std::vector<bool>& seen, int reg, uint16_t value,
                  const std::string& where) {
    // `reg` must already have passed RegisterBank::holds(), since the index isn't checked here;
    // register 100 has index 0.
    const auto index = static_cast<std::size_t>(reg - RegisterBank::kFirst);
    if (seen[index])
        throw InputError(where + ": register " + std::to_string(reg) + " is set twice");
    seen[index] = true;
    out.registers.emplace_back(reg, value);
}

void read_registers(const Json::Value& registers, const std::string& origin, Scenario& out) {
    const std::string where = origin + ": \"registers\"";
    // Shared by all keys and indexed by number, so overlaps are caught too: "100": [1, 2] together
    // with "101": 3 sets register 101 twice.
    std::vector<bool> seen(RegisterBank::kSize, false);
    if (!registers.isObject()) throw InputError(where + " must be an object");
    for (const std::string& key : registers.getMemberNames()) {
        const int first = register_number(key, where);
        const Json::Value& value = registers[key];
        if (!value.isArray()) {
            add_register(out, seen, first, register_value(value, where + " \"" + key + "\""),
                         where);
            continue;
        }
        // An array fills consecutive registers from the key's number on. Three values at "4823"
        // would reach 4825 and are refused; an empty array sets nothing.
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const int reg = first + static_cast<int>(i);
            if (!RegisterBank::holds(reg))
                throw InputError(where + " \"" + key + "\": the values run past register " +
                                 std::to_string(RegisterBank::kLast));
            add_register(out, seen, reg, register_value(value[i], where + " \"" + key + "\""),
                         where);
        }
    }
}

}  // namespace

Scenario scenario_from_json(const Json::Value& root, const std::string& origin) {
    if (!root.isObject()) throw InputError(origin + ": a scenario is a JSON object");
    Scenario scenario;
    for (const std::string& key : root.getMemberNames()) {
        const Json::Value& value = root[key];
        if (key == "fill") {
            scenario.fill = register_value(value, origin + ": \"fill\"");
        } else if (key == "registers") {
            read_registers(value, origin, scenario);
        } else if (key == "changes") {
            if (!value.isBool()) throw InputError(origin + ": \"changes\" is true or false");
            scenario.changes = value.asBool();
        } else if (key == "faults") {
            scenario.faults = faults_from_json(value, origin + ": \"faults\"");
        } else {
            // Refusing unknown keys keeps a misspelt one from being silently ignored.
            throw InputError(origin + ": unknown key \"" + key + "\"");
        }
    }
    return scenario;
}

Scenario load_scenario(const std::string& path) {
    // The path serves as the origin, so messages name the scenario file.
    return scenario_from_json(tool::read_json_file(path), path);
}

}  // namespace sim
