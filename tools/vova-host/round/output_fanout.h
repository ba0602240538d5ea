#pragma once
// Every output of a run, in the order they are told of a round's end. Each
// failed write is told once, "vova-host: round N: why" ("vova-host: c2:
// round N: why" for a site's cabinet; standard output's own failure without
// a round: it fails for the run), and counted by the output it belongs to.

#include <vector>

#include "round/round_output.h"

namespace vh {

class OutputFanout {
public:
    explicit OutputFanout(Teller tell) : tell_(std::move(tell)) {}

    void add(RoundOutput& output) { outputs_.push_back(&output); }

    struct Outcome {
        bool completed = false;      // the device published the round
        bool writes_failed = false;  // some output of it was not written
    };
    Outcome round_ended(const RoundEnd& end);
    // Writes found failed after their round had ended (an output that
    // writes on a thread of its own), told and counted as a round's are.
    void late_failures(const std::vector<WriteFailure>& failures, const CabinetId* cabinet);

    const WriteFailures& write_failures() const { return writes_; }

private:
    Teller tell_;
    std::vector<RoundOutput*> outputs_;
    WriteFailures writes_;
};

}  // namespace vh
