#pragma once
// Counts the heap allocations of the whole process, the dlopen'd plugin's
// included: a test binary that links allocation_counter.cpp replaces the
// global operator new and delete.

#include <cstddef>

namespace test {

struct AllocationCount {
    std::size_t allocations;  // operator new calls so far
    std::ptrdiff_t live;      // blocks allocated and not yet freed
};

AllocationCount allocation_count();

}  // namespace test
