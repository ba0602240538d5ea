#pragma once
// A round's end as its outputs see it: what the device did in it (its
// publications, stored records, alarm signal calls and the alarm changes
// they made), whose round it was and how the line went. Its lists are kept
// from round to round (kept_list.h): a round in steady state fills them
// without allocating.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line/link_settings.h"
#include "round/kept_list.h"
#include "round/signal_names.h"

namespace vh {

struct Publication {
    int data_id;
    std::string image;
};

// A record the device asked the host to keep in its history.
struct StoredImage {
    uint32_t data_id;
    std::string image;
};

// One alarm signal call, whether or not it changed anything. Its key, id
// and text are the run's (signal_names.h), or the device calls' own copy
// for the round when the run keeps no more.
struct SignalCall {
    unsigned short ordinal = 0;  // the call's place in its round, from 1
    bool state = false;
    const SignalNames* names = nullptr;
    std::chrono::system_clock::time_point at;  // when the call was made

    const std::string& key() const { return names->key; }
    const std::string& id() const { return names->id; }
    const std::string& text() const { return names->text; }
};

struct AlarmChange {
    bool begins;  // false: it ends
    std::string key;
    std::string id;
    std::string text;
    unsigned short ordinal = 0;  // the signal call's place in its round, from 1
    std::chrono::system_clock::time_point at;  // when the call was made
};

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
    KeptList<Publication> publications;
    KeptList<StoredImage> stored_images;
    KeptList<SignalCall> signal_calls;
    KeptList<AlarmChange> alarm_changes;
    LinkCounters link;
    // The registers the round's reads returned (none for the restored
    // record): what a master reading through vova-host is answered from.
    KeptList<RegisterRead> reads;
};

}  // namespace vh
