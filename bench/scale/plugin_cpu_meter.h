#pragma once
// The CPU time this thread spends inside the device's calls (RefreshStatus,
// and each answer handed to process_payload), the waits on the line left
// out: a thread's CPU clock does not run while it sleeps in a read.
//
// Under callgrind (--collect-atstart=no) the same calls, and nothing else,
// are counted in instructions, the meter's own clock reads left out.

#include <time.h>

#include <cstdint>

#include "line/round_runner.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VOVA_SCALE_TOGGLE_COUNTING() CALLGRIND_TOGGLE_COLLECT
#else
#define VOVA_SCALE_TOGGLE_COUNTING() ((void)0)
#endif

namespace scale {

inline int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class PluginCpuMeter : public vh::DeviceCallWatcher {
public:
    void call_begins() override {
        began_ = thread_cpu_ns();
        if (counting_instructions_) VOVA_SCALE_TOGGLE_COUNTING();
    }
    void call_ends() override {
        if (counting_instructions_) VOVA_SCALE_TOGGLE_COUNTING();
        spent_ += thread_cpu_ns() - began_;
        ++calls_;
    }

    // Only calls of the measured rounds are counted in instructions.
    void count_instructions(bool on) { counting_instructions_ = on; }

    // The time and calls counted since the last take.
    int64_t take_ns() {
        const int64_t spent = spent_;
        spent_ = 0;
        return spent;
    }
    unsigned long take_calls() {
        const unsigned long calls = calls_;
        calls_ = 0;
        return calls;
    }

private:
    bool counting_instructions_ = false;
    int64_t began_ = 0;
    int64_t spent_ = 0;
    unsigned long calls_ = 0;
};

}  // namespace scale
