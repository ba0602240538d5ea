/*
 * Reads the resident set from procfs, then the heap from glibc's own counters.
 */
#include "process_memory.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace scale {

namespace {

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        return static_cast<std::size_t>(std::stoul(line.substr(6))) * 1024u;  // "VmRSS:  1234 kB"
    }
    return 0;
}

}  // namespace

MemoryInUse memory_in_use() {
    MemoryInUse use;
    use.resident_bytes = resident_bytes();
    const struct mallinfo2 info = mallinfo2();
    // Blocks that malloc serves through mmap are counted in hblkhd and not in uordblks, so the sum
    // needs both.
    use.heap_bytes = info.uordblks + info.hblkhd;
    return use;
}

}  // namespace scale
