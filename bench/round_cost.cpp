// Rounds counted in instructions rather than seconds: under callgrind, only
// measured_rounds() is collected, so the total over N rounds is repeatable.
//
//   valgrind --tool=callgrind --toggle-collect=measured_rounds round_cost round 100
//   valgrind --tool=callgrind --toggle-collect=measured_rounds round_cost floor 100

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_round.h"
#include "harness/quiet_stdout.h"
#include "round_inputs.h"
#include "host_standin/plugin_library.h"

namespace {

struct Work {
    SPModbus& device;
    bench::RoundAnswers& answers;
    const uint16_t* inputs[26];
    const bench::FloorSignals& signals;
    unsigned char record[5445];
};

extern "C" __attribute__((noinline)) void measured_rounds(Work& work, bool floor, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (floor)
            bench::floor_round(work.device, work.inputs, work.record, work.signals);
        else
            bench::run_round(work.device, work.answers);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "round") != 0 && std::strcmp(argv[1], "floor") != 0)) {
        std::fprintf(stderr, "usage: round_cost round|floor ROUNDS\n");
        return 2;
    }
    const bool floor = std::strcmp(argv[1], "floor") == 0;
    const int rounds = std::atoi(argv[2]);

    host::PluginLibrary plugin(VOVA_PLUGIN_PATH);
    auto device = plugin.make_device();
    bench::RoundAnswers answers;
    const bench::FloorSignals signals;
    Work work{*device, answers, {}, signals, {}};
    bench::round_inputs(answers, work.inputs);

    harness::QuietStdout quiet;
    // Warm-up outside measured_rounds: the first round builds what later rounds reuse.
    for (int i = 0; i < 3; ++i) {
        bench::run_round(work.device, work.answers);
        bench::floor_round(work.device, work.inputs, work.record, work.signals);
    }
    measured_rounds(work, floor, rounds);
    return 0;
}
