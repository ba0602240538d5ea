#pragma once
// vova-host run to its end, as a user runs it from a shell: its status and
// what it printed, its output and error kept in the test's directory as
// NAME.out and NAME.err. A run still going at the deadline fails the test
// (it is killed, and its status reads -1).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace tooltest {

struct HostRun {
    int code = -1;   // exit status, when it exited
    int signal = 0;  // the signal that ended it, when one did
    std::string out;
    std::string err;
};

inline HostRun run_host(const TempDir& dir, const std::string& name,
                        const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    Child host(VOVA_HOST_PROGRAM, args, dir / (name + ".out"), dir / (name + ".err"));
    const auto exit = host.wait_for(limit);
    EXPECT_TRUE(exit) << name << " still running";
    return {exit ? exit->code : -1, exit ? exit->signal : 0, host.out(), host.err()};
}

}  // namespace tooltest
