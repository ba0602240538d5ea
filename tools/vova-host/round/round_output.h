#pragma once
// The one way a round reaches its outputs. The console, the record files,
// the alarm log, the history, the MQTT uplink and the live page each
// implement RoundOutput; the fan-out (output_fanout.h) hands every round's
// end to all of them in turn, on the polling thread. An output must return
// promptly and never wait on a peer: polling does not wait for it. A write
// that fails is handed back in `failures`, never told by the output itself:
// the fan-out tells and counts it under the output's own kind (write_tally.h).

#include <functional>
#include <string>
#include <vector>

#include "round/round_end.h"
#include "round/write_tally.h"

namespace vh {

// How a part of vova-host tells the user something (the console's notes).
using Teller = std::function<void(const std::string&)>;

class RoundOutput {
public:
    virtual ~RoundOutput() = default;
    // `end` is valid during the call only (its lists are reused by the
    // cabinet's next round): what an output keeps of it, it copies.
    virtual void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) = 0;
};

}  // namespace vh
