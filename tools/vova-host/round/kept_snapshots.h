#pragma once
// Snapshots published to readers on other threads, made once and filled
// again in turn: the one published, any a reader still holds, and those
// free. Once there are as many as are ever held at once, publishing a new
// one allocates nothing.

#include <atomic>
#include <memory>
#include <vector>

namespace vh {

template <class T>
class KeptSnapshots {
public:
    // A snapshot no one else holds, to be filled and then published: held
    // here alone, neither published nor held by a reader, and no one can
    // take it again before it is published.
    std::shared_ptr<T> free() {
        for (const std::shared_ptr<T>& snapshot : snapshots_) {
            if (snapshot.use_count() != 1) continue;
            // What the last holder did with it happens before it is changed.
            std::atomic_thread_fence(std::memory_order_acquire);
            return snapshot;
        }
        snapshots_.push_back(std::make_shared<T>());
        return snapshots_.back();
    }

private:
    std::vector<std::shared_ptr<T>> snapshots_;
};

}  // namespace vh
