/*
 * Hands a round's end to each attached output in turn, then tells and counts the write failures it
 * gave back, while failures found later enter the same tally.
 */
#include "round/output_fanout.h"

namespace vh {

OutputFanout::Outcome OutputFanout::round_ended(const RoundEnd& end) {
    // The tally carries on across rounds, so only its growth shows this round's failures: 3 before
    // and 4 after means one.
    const unsigned long before = writes_.total();
    std::vector<WriteFailure> failures;
    const std::string whose = end.cabinet->named ? end.cabinet->name + ": " : std::string();
    for (RoundOutput* output : outputs_) {
        output->round_ended(end, failures);
        for (const WriteFailure& failure : failures) {
            writes_.count(*failure.output);
            tell_(failure.output->run_wide
                      ? "vova-host: " + failure.why
                      : "vova-host: " + whose + "round " + std::to_string(end.facts.round) + ": " +
                            failure.why);
        }
        // The next output gets the same list; left filled, these failures would be told and
        // counted again.
        failures.clear();
    }
    return Outcome{end.completed, writes_.total() != before};
}

void OutputFanout::late_failures(const std::vector<WriteFailure>& failures,
                                 const CabinetId& cabinet) {
    for (const WriteFailure& failure : failures) {
        writes_.count(*failure.output);
        tell_("vova-host: " + (cabinet.named ? cabinet.name + ": " : std::string()) +
              failure.why);
    }
}

}  // namespace vh
