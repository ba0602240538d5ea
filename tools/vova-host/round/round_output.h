#pragma once
// The one way a round reaches its outputs. The console, the record files,
// the alarm log, the history, the MQTT uplink and the live page each
// implement RoundOutput; the fan-out (output_fanout.h) hands every round's
// end to all of them in turn, on the polling thread. An output must return
// promptly and never wait on a peer: polling does not wait for it. A write
// that fails is handed back in `failures`, never told by the output itself:
// the fan-out tells and counts it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line/link_settings.h"
#include "round/device_calls.h"
#include "round/run_figures.h"

namespace vh {

// How a part of vova-host tells the user something (the console's notes).
using Teller = std::function<void(const std::string&)>;

// A cabinet of a site: its name (a folder, an MQTT topic level, a field of
// each console and alarm log line) and where it is reached, as the history
// keys its rows.
struct CabinetId {
    std::string name;
    std::string endpoint;
    int unit = 0;
};

struct RoundEnd {
    RoundFacts facts;
    // In a site, whose round this is; none: the run's one cabinet, named by
    // the outputs' own settings.
    const CabinetId* cabinet = nullptr;
    // Set: the round is the record restored from history at start-up,
    // stored at this time; it is no new reading, shown but not stored or
    // written to the record files again.
    std::optional<std::string> restored_at;
    bool completed = false;  // the device published the round
    std::string failure;     // why not, when not completed
    // The failure is one retrying cannot mend: the run tells it as it ends,
    // not as a failed round.
    bool failure_ends_run = false;
    std::vector<Publication> publications;
    std::vector<StoredImage> stored_images;
    std::vector<SignalCall> signal_calls;
    std::vector<AlarmChange> alarm_changes;
    LinkCounters link;
    // The registers the round's reads returned (none for the restored
    // record): what a master reading through vova-host is answered from.
    std::vector<RegisterRead> reads;
};

// One write of a round that an output could not make, and why.
struct WriteFailure {
    Written what;
    std::string why;
};

class RoundOutput {
public:
    virtual ~RoundOutput() = default;
    virtual void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) = 0;
};

}  // namespace vh
