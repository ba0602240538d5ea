#pragma once
// The one way a round reaches its outputs. The console, the record files,
// the alarm log, the history, the MQTT uplink and the live page each
// implement RoundOutput; the fan-out (output_fanout.h) hands every round's
// end to all of them in turn, on the polling thread. An output must return
// promptly and never wait on a peer: polling does not wait for it. A write
// that fails is handed back in `failures`, never told by the output itself:
// the fan-out tells and counts it under the output's own kind (write_tally.h).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line/link_settings.h"
#include "round/device_calls.h"
#include "round/write_tally.h"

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
    // Its name begins its lines on the console, in the alarm log and in
    // messages about it, among other cabinets' lines. The command line's one
    // cabinet, a site of one, is not named in them (its record files are
    // directly in the records folder, its statistics have no site total),
    // as before there were sites.
    bool named = true;
};

// The facts of one round, as its outputs and the statistics count them.
struct RoundFacts {
    int round = 0;  // 0: the record restored at start-up (RoundEnd::restored_at)
    unsigned reads = 0;
    std::chrono::duration<double, std::milli> took{0};
    std::size_t active_alarms = 0;
    unsigned signals = 0;
};

struct RoundEnd {
    RoundFacts facts;
    // Whose round this is: every round names its cabinet (the poller's, or
    // the restored record's).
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

class RoundOutput {
public:
    virtual ~RoundOutput() = default;
    virtual void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) = 0;
};

}  // namespace vh
