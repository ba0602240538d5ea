#pragma once
// Every output of a cabinet, in the order they are told of a round's end.
// Each failed write is told once, "vova-host: round N: why" ("vova-host: c2:
// round N: why" for a site's cabinet; a run-wide output's failure, standard
// output's, without a round: it fails for the run), and counted in the
// tally under the output it belongs to.

#include <optional>
#include <type_traits>
#include <vector>

#include "round/round_output.h"

namespace vh {

class OutputFanout {
public:
    explicit OutputFanout(Teller tell) : tell_(std::move(tell)) {}

    void add(RoundOutput& output) { outputs_.push_back(&output); }
    // An output the cabinet may have: when its class counts writes
    // (`kWrites`), they are in the tally either way, none failed when it
    // has none, so that the statistics always show the same outputs.
    template <class Output>
    void add(Output* output) {
        if constexpr (counts_writes<Output>::value) writes_.declare(Output::kWrites);
        if (output != nullptr) add(static_cast<RoundOutput&>(*output));
    }
    template <class Output>
    void add(std::optional<Output>& output) {
        add(output ? &*output : static_cast<Output*>(nullptr));
    }

    struct Outcome {
        bool completed = false;      // the device published the round
        bool writes_failed = false;  // some output of it was not written
    };
    Outcome round_ended(const RoundEnd& end);
    // Writes found failed after their round had ended (an output that
    // writes on a thread of its own), told and counted as a round's are.
    void late_failures(const std::vector<WriteFailure>& failures, const CabinetId& cabinet);

    const WriteTally& write_failures() const { return writes_; }

private:
    template <class T, class = void>
    struct counts_writes : std::false_type {};
    template <class T>
    struct counts_writes<T, std::void_t<decltype(T::kWrites)>> : std::true_type {};

    Teller tell_;
    std::vector<RoundOutput*> outputs_;
    WriteTally writes_;
};

}  // namespace vh
