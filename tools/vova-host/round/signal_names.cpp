/*
 * Keeps one copy of each key, id and text triple, found by hash and handed out by pointer, with
 * one mutex guarding both containers.
 */
#include "round/signal_names.h"

namespace vh {

namespace {

std::size_t hash_of(const std::string& key, const std::string& id, const std::string& text) {
    const std::hash<std::string_view> hash;
    std::size_t h = hash(key);
    for (const std::string* part : {&id, &text}) h ^= hash(*part) + 0x9e3779b9u + (h << 6) + (h >> 2);
    return h;
}

}  // namespace

SignalNamePool& SignalNamePool::run() {
    static SignalNamePool pool;
    return pool;
}

const SignalNames* SignalNamePool::intern(const std::string& key, const std::string& id,
                                          const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t hash = hash_of(key, id, text);
    const auto [first, last] = by_hash_.equal_range(hash);
    // Different triples can share a hash, so only a full comparison decides.
    for (auto it = first; it != last; ++it)
        if (it->second->same(key, id, text)) return it->second;
    // Checked after the search, so a full pool still finds the names it holds.
    if (names_.size() >= kMostNames) return nullptr;
    // The deque's emplace_back leaves existing elements in place, so pointers handed out earlier
    // stay good.
    const SignalNames& kept = names_.emplace_back(SignalNames{key, id, text});
    by_hash_.emplace(hash, &kept);
    return &kept;
}

std::size_t SignalNamePool::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return names_.size();
}

}  // namespace vh
