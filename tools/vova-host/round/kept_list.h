#pragma once
// A list whose items outlive their round: clearing it only sets its count
// to 0, and each item added is assigned into the slot an earlier round left,
// so that its strings and vectors keep their capacity. Once a round as long
// as the longest before it has been seen, filling the list allocates
// nothing.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vh {

template <class T>
class KeptList {
public:
    KeptList() = default;
    KeptList(std::initializer_list<T> items) : slots_(items), count_(slots_.size()) {}
    KeptList(std::vector<T> items) : slots_(std::move(items)), count_(slots_.size()) {}
    KeptList(const KeptList& other) { *this = other; }
    KeptList& operator=(const KeptList& other) {
        if (this == &other) return *this;
        clear();
        for (const T& item : other) add() = item;
        return *this;
    }
    KeptList& operator=(std::initializer_list<T> items) {
        clear();
        for (const T& item : items) add() = item;
        return *this;
    }
    KeptList& operator=(std::vector<T> items) {
        clear();
        for (T& item : items) add() = std::move(item);
        return *this;
    }

    void clear() { count_ = 0; }
    // The room beyond the slots made so far given back, for a list that
    // has reached its length: a device's signal calls, the same each round.
    void fit() { slots_.shrink_to_fit(); }
    // The last item's slot kept for a later one.
    void pop_back() { --count_; }
    // Both lists' items and slots exchanged, nothing copied.
    void swap(KeptList& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(count_, other.count_);
    }
    // The next slot, holding whatever an earlier round left in it: the
    // caller assigns every field.
    T& add() {
        if (count_ == slots_.size()) slots_.emplace_back();
        return slots_[count_++];
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const T& operator[](std::size_t i) const { return slots_[i]; }
    T& operator[](std::size_t i) { return slots_[i]; }
    const T& front() const { return slots_.front(); }
    const T& back() const { return slots_[count_ - 1]; }
    typename std::vector<T>::const_iterator begin() const { return slots_.begin(); }
    typename std::vector<T>::const_iterator end() const {
        return slots_.begin() + static_cast<std::ptrdiff_t>(count_);
    }
    typename std::vector<T>::iterator begin() { return slots_.begin(); }
    typename std::vector<T>::iterator end() {
        return slots_.begin() + static_cast<std::ptrdiff_t>(count_);
    }

private:
    std::vector<T> slots_;
    std::size_t count_ = 0;
};

}  // namespace vh
