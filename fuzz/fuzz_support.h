#pragma once
// What the fuzz targets share: the plugin loaded once, a quiet standard
// output and the reads of a round (from the harness), a reader that turns the
// fuzzer's bytes into values, and a check that stops the run at the first
// broken rule.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/loaded_plugin.h"
#include "harness/quiet_stdout.h"
#include "round_reads.h"

namespace fuzz {

// The plugin's console lines ("rvSize is ...", the settings lines) would
// drown the fuzzer's own report, which goes to standard error: silent for
// the whole run.
inline void silence_stdout() { static harness::QuietStdout quiet; }

using rounds::kRoundReads;
using harness::plugin;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, what);
    std::abort();
}

// For the targets' own loops over bytes (copying, filling, comparing): their
// comparisons would be traced on every byte and tell the fuzzer nothing about
// the code under test.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

// For a target's own reading of what the code under test wrote, where the
// reader's own tests keep every access inside one buffer: the sanitizers'
// checks on each character would only check the target.
#if defined(__clang__)
#define FUZZ_UNCHECKED __attribute__((no_sanitize("address", "undefined")))
#else
#define FUZZ_UNCHECKED
#endif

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
        const std::size_t got = n < remaining() ? n : remaining();
        if (got > 0) std::memcpy(out, data_ + pos_, got);
        pos_ += got;
        return got;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
