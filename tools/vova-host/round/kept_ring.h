#pragma once
// A queue whose slots outlive their items: taking the front leaves its slot
// (and the capacity of its strings) for a later item, and an item is put by
// assigning into a slot. It grows only when more items are held at once
// than ever before; after that, queueing and taking allocate nothing.

#include <cstddef>
#include <utility>
#include <vector>

namespace vh {

template <class T>
class KeptRing {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The slot after the last item, holding whatever was left in it: the
    // caller assigns every field.
    T& push_back() {
        if (count_ == slots_.size()) grow();
        ++count_;
        return back();
    }
    // The slot before the first item, likewise.
    T& push_front() {
        if (count_ == slots_.size()) grow();
        head_ = (head_ + slots_.size() - 1) % slots_.size();
        ++count_;
        return slots_[head_];
    }
    void pop_front() {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void pop_back() { --count_; }
    void clear() { count_ = 0; }

    T& front() { return slots_[head_]; }
    const T& front() const { return slots_[head_]; }
    T& back() { return (*this)[count_ - 1]; }
    // The i-th item from the front.
    T& operator[](std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

private:
    void grow() {
        std::vector<T> bigger(slots_.empty() ? 4 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move((*this)[i]);
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vh
