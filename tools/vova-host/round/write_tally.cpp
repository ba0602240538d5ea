/*
 * Counts failed writes in a short list searched by output name; declaring, counting and merging
 * all go through find, which adds a missing entry at zero.
 */
#include "round/write_tally.h"

#include <algorithm>
#include <cstring>

namespace vh {

WriteTally::Count& WriteTally::find(const WriteKind& kind) {
    // Compared by name, not address: two WriteKind objects with equal names share one count.
    const auto same = [&kind](const Count& c) { return std::strcmp(c.kind->name, kind.name) == 0; };
    auto found = std::find_if(counts_.begin(), counts_.end(), same);
    if (found != counts_.end()) return *found;
    // Before the first run-wide count, unless it is one itself.
    auto at = kind.run_wide ? counts_.end()
                            : std::find_if(counts_.begin(), counts_.end(),
                                           [](const Count& c) { return c.kind->run_wide; });
    // With history and a run-wide output listed, a new records entry goes between them. The entry
    // keeps the kind's address, so the kind must outlive the tally.
    return *counts_.insert(at, Count{&kind, 0});
}

void WriteTally::declare(const WriteKind& kind) { find(kind); }

void WriteTally::count(const WriteKind& kind, unsigned long failed) { find(kind).failed += failed; }

void WriteTally::add(const WriteTally& other) {
    for (const Count& c : other.counts_) count(*c.kind, c.failed);
}

unsigned long WriteTally::of(const std::string& name) const {
    for (const Count& c : counts_)
        if (name == c.kind->name) return c.failed;
    // A name never declared reads as 0, just like one without failures.
    return 0;
}

unsigned long WriteTally::total() const {
    unsigned long sum = 0;
    for (const Count& c : counts_) sum += c.failed;
    return sum;
}

}  // namespace vh
