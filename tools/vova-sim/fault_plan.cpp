/*
 * Turns a scenario's list of faults into a plan and picks the fault, if there is one, for each
 * read request. faults_from_json checks the entries and reports a mistake as an InputError naming
 * its place. FaultPlan then works out the current round and read number from the start registers
 * alone and returns the first fault in list order that fits. It keeps this state between calls, so
 * requests must reach on_read in the order they came.
 */
#include "fault_plan.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json_file.h"
#include "register_bank.h"
#include "simulated_cabinet.h"

namespace sim {

namespace {

using tool::InputError;

struct KindName {
    FaultKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {FaultKind::kNoReply, "no_reply"},       {FaultKind::kException, "exception"},
    {FaultKind::kWrongCount, "wrong_count"}, {FaultKind::kBadCrc, "bad_crc"},
    {FaultKind::kLateReply, "late_reply"},   {FaultKind::kHangUp, "hang_up"},
};

FaultKind kind_from(const Json::Value& value, const std::string& where) {
    // A kind that is not a string falls through to the same message as an unknown name.
    if (value.isString())
        for (const KindName& k : kKindNames)
            if (value.asString() == k.name) return k.kind;
    std::string names;
    for (const KindName& k : kKindNames) names += std::string(names.empty() ? "" : ", ") + k.name;
    throw InputError(where + ": \"kind\" is one of " + names);
}

int integer_in(const Json::Value& value, int low, int high, const std::string& what) {
    // The range is tested in the wide type, before the cast to int could cut a large number down.
    // JsonCpp takes a whole-valued 2.0 as integral, so it passes and 2.5 does not.
    if (!value.isIntegral() || value.asLargestInt() < low || value.asLargestInt() > high)
        throw InputError(what + " is an integer from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return static_cast<int>(value.asLargestInt());
}

bool starts_a_read(int reg) {
    for (const RoundRead& read : kRoundReads)
        if (read.start == reg) return true;
    return false;
}

// "reads start at 100, 650, 700, ...", in register order.
std::string read_starts() {
    std::vector<int> starts;
    for (const RoundRead& read : kRoundReads) starts.push_back(read.start);
    std::sort(starts.begin(), starts.end());
    std::string text = "reads start at";
    for (std::size_t i = 0; i < starts.size(); ++i)
        text += (i == 0 ? " " : ", ") + std::to_string(starts[i]);
    return text;
}

Fault fault_from(const Json::Value& entry, const std::string& where) {
    if (!entry.isObject()) throw InputError(where + " is an object");
    if (!entry.isMember("kind")) throw InputError(where + " needs \"kind\"");
    if (!entry.isMember("round")) throw InputError(where + " needs \"round\"");
    if (entry.isMember("read") && entry.isMember("register"))
        throw InputError(where + " names its read by \"read\" or by \"register\", not both");
    if (!entry.isMember("read") && !entry.isMember("register"))
        throw InputError(where + " needs \"read\" or \"register\" to name its read");
    Fault fault;
    // Read ahead of the loop because "code" and "delay_ms" are accepted only for their own kind,
    // and "code" sorts before "kind" among the member names.
    fault.kind = kind_from(entry["kind"], where);
    for (const std::string& key : entry.getMemberNames()) {
        const Json::Value& value = entry[key];
        const std::string what = where + ": \"" + key + "\"";
        if (key == "kind") {
            continue;
        } else if (key == "round") {
            fault.round = integer_in(value, 1, 1000000000, what);
        } else if (key == "read") {
            // Only a number too high gets this fuller message; zero, negatives and fractions are
            // left to integer_in.
            if (value.isIntegral() && value.asLargestInt() > kReadsPerRound)
                throw InputError(what + ": " + std::to_string(value.asLargestInt()) +
                                 " is past the last read: a round makes " +
                                 std::to_string(kReadsPerRound) + " reads");
            fault.read = integer_in(value, 1, kReadsPerRound, what);
        } else if (key == "register") {
            fault.start = integer_in(value, RegisterBank::kFirst, RegisterBank::kLast, what);
            if (!starts_a_read(fault.start))
                throw InputError(what + ": no read of a round starts at register " +
                                 std::to_string(fault.start) + " (" + read_starts() + ")");
        } else if (key == "times") {
            // Zero is refused, so hitting every request of the read is asked for by leaving
            // "times" out.
            fault.times = integer_in(value, 1, 1000, what);
        } else if (key == "code" && fault.kind == FaultKind::kException) {
            fault.exception_code = static_cast<uint8_t>(integer_in(value, 1, 255, what));
        } else if (key == "delay_ms" && fault.kind == FaultKind::kLateReply) {
            fault.delay_ms = integer_in(value, 1, 60000, what);
        } else {
            throw InputError(where + ": unknown key \"" + key + "\" for a " +
                             fault_kind_name(fault.kind) + " fault");
        }
    }
    return fault;
}

}  // namespace

const char* fault_kind_name(FaultKind kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

std::vector<Fault> faults_from_json(const Json::Value& faults, const std::string& where) {
    if (!faults.isArray()) throw InputError(where + " must be an array");
    std::vector<Fault> out;
    for (Json::ArrayIndex i = 0; i < faults.size(); ++i)
        out.push_back(fault_from(faults[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

// hits_ takes its size from the member, not the parameter, which has been moved from by then. This
// relies on faults_ being declared before hits_.
FaultPlan::FaultPlan(std::vector<Fault> faults)
    : faults_(std::move(faults)), hits_(faults_.size(), 0) {}

// Requests at 100, 650, 650 and 700 are reads 1, 2, 2 and 3 of one round. Until the first request
// at the round's start register round_ is 0, which no parsed fault names, so nothing is injected.
const Fault* FaultPlan::on_read(int start) {
    if (start == kRoundStartRegister) {
        ++round_;
        read_ = 1;
    } else if (start != last_start_) {
        ++read_;
    }
    last_start_ = start;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const Fault& f = faults_[i];
        // A read number, when given, decides alone; otherwise the start register matches wherever
        // it comes in the round.
        const bool this_read = f.read > 0 ? f.read == read_ : f.start == start;
        if (f.round != round_ || !this_read) continue;
        // A used-up fault gives way to later ones: with two faults on read 2, the first with times
        // 2 and the second with times 1, four requests get the first, the first, the second and
        // none. A repeat of the round's first request opens a new round, so a fault on read 1 hits
        // once at most.
        if (f.times > 0 && hits_[i] >= f.times) continue;
        ++hits_[i];
        ++injected_;
        // Points into faults_, which is not changed after construction, so it is good for as long
        // as the plan lives.
        return &f;
    }
    return nullptr;
}

}  // namespace sim
