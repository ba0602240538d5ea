#pragma once
// What this process holds in memory: its resident set, as the kernel counts
// it, and the heap blocks in use, as the allocator counts them.

#include <cstddef>

namespace scale {

struct MemoryInUse {
    std::size_t resident_bytes = 0;  // VmRSS of /proc/self/status (0 when unreadable)
    std::size_t heap_bytes = 0;      // mallinfo2: uordblks + hblkhd
};

MemoryInUse memory_in_use();

}  // namespace scale
