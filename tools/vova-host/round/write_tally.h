#pragma once
// What a cabinet's outputs could not write, counted by each output's own
// name: the statistics, the exit status, the live page's card and /metrics
// read this one tally, and the outputs it lists are those attached (each
// output class states its kind as `static constexpr WriteKind kWrites`).

#include <cstdint>
#include <string>
#include <vector>

namespace vh {

// An output's writes as they are counted: its name (a key of the
// statistics' "writes_failed", the `output` label in /metrics) and what
// one failure is in the statistics' text ("record files").
struct WriteKind {
    const char* name;
    const char* counted;
    // The output fails for the whole run, not for a round (standard
    // output): told without a round, and counted after the others.
    bool run_wide = false;
};

// One write of a round that an output could not make, and why.
struct WriteFailure {
    const WriteKind* output;
    std::string why;
};

class WriteTally {
public:
    struct Count {
        const WriteKind* kind;
        unsigned long failed = 0;
    };

    // The output is counted from now on, with no failure yet.
    void declare(const WriteKind& kind);
    void count(const WriteKind& kind, unsigned long failed = 1);
    // Every count of `other` added to this one's.
    void add(const WriteTally& other);

    unsigned long of(const std::string& name) const;
    unsigned long total() const;
    // In the order declared, the run-wide ones last.
    const std::vector<Count>& counts() const { return counts_; }

private:
    Count& find(const WriteKind& kind);
    std::vector<Count> counts_;
};

// What a cabinet's outputs could not write, for its card and /metrics.
struct OutputLosses {
    WriteTally writes;
    uint64_t mqtt_dropped = 0;  // its MQTT messages lost (UpstreamFigures::dropped)
};

}  // namespace vh
