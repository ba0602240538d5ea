#pragma once
// An alarm signal's key, id and text, kept once for the whole run. Every
// cabinet's device sends the same 812 signals each round; a round's signal
// calls refer to these rather than each holding copies (about 150 KB a
// cabinet). A name once kept is never changed or freed, so a pointer to it
// stays good on any thread for the rest of the run.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vh {

struct SignalNames {
    std::string key;
    std::string id;
    std::string text;

    bool same(const std::string& k, const std::string& i, const std::string& t) const {
        return key == k && id == i && text == t;
    }
};

class SignalNamePool {
public:
    // Enough for any device's fixed signals many times over; a device whose
    // texts change from round to round would otherwise grow it without end.
    static constexpr std::size_t kMostNames = 1 << 16;

    // The run's one pool.
    static SignalNamePool& run();

    // The kept names equal to these, kept now if they are new; none when
    // the pool already holds kMostNames (the caller keeps its own copy).
    // Safe from any thread.
    const SignalNames* intern(const std::string& key, const std::string& id, const std::string& text);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<SignalNames> names_;  // never moved once added
    // By a hash of all three: names that differ only in their text (a value
    // in it) are as quick to find as any.
    std::unordered_multimap<std::size_t, const SignalNames*> by_hash_;
};

}  // namespace vh
