#pragma once
// What the fuzz targets share: the plugin loaded once, a quiet standard
// output, a reader that turns the fuzzer's bytes into values, and a check
// that stops the run at the first broken rule.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host_standin/plugin_library.h"

namespace fuzz {

// The 26 reads of a round, in order; step n decodes the answer of read n.
struct Read {
    int start;
    int count;
};
constexpr Read kRoundReads[26] = {
    {100, 44},  {844, 72},  {916, 72},  {1564, 72}, {1636, 72}, {700, 72},  {772, 72},
    {988, 72},  {1060, 72}, {1132, 72}, {1204, 72}, {1276, 72}, {1348, 72}, {1420, 72},
    {1492, 72}, {1708, 72}, {1780, 72}, {1852, 72}, {1924, 72}, {1996, 72}, {2068, 72},
    {2140, 72}, {2212, 72}, {650, 12},  {4813, 12}, {4741, 63},
};


inline host::PluginLibrary& plugin() {
    static host::PluginLibrary library(VOVA_PLUGIN_PATH);
    return library;
}

// The plugin's console lines ("rvSize is ...", the settings lines) would
// drown the fuzzer's own report, which goes to standard error.
inline void silence_stdout() {
    std::fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

// Reads values from the front of the input; past its end every read gives 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uint16_t word() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t u32() {
        const uint32_t low = word();
        return low | (static_cast<uint32_t>(word()) << 16);
    }
    // Copies up to n bytes into out and says how many there were.
    std::size_t take(uint8_t* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n && !empty()) out[got++] = data_[pos_++];
        return got;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
