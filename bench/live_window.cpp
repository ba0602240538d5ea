// What one cabinet's live page state holds as its trend window fills: a
// LiveState on a clock of its own, fed a round a second (the trend keeps
// every one) for an hour and a half of rounds. Prints the heap in use (the
// allocator's count) over the empty state every ten minutes of rounds: it
// grows for the hour the window keeps, then stays.
//
//   vova_live_window [--interval SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "live/live_state.h"
#include "process_memory.h"
#include "record/record_layout.h"

int main(int argc, char** argv) {
    double interval_s = 1.0;
    if (argc == 3 && std::strcmp(argv[1], "--interval") == 0) interval_s = std::atof(argv[2]);
    if (interval_s <= 0) {
        std::fprintf(stderr, "usage: vova_live_window [--interval SECONDS]\n");
        return 2;
    }
    const auto step = std::chrono::duration_cast<vh::LiveState::Clock::duration>(
        std::chrono::duration<double>(interval_s));
    vh::LiveState::Clock::time_point now{std::chrono::hours(24 * 365 * 50)};
    {
        const scale::MemoryInUse empty_process = scale::memory_in_use();
        vh::LiveState live([&now] { return now; });
        live.set_cabinet("c1");
        live.set_interval(std::chrono::duration_cast<std::chrono::milliseconds>(step));
        vh::RoundEnd end;
        end.completed = true;
        end.publications.push_back({5080, std::string(vh::kRecordSize, '\x01')});
        std::vector<vh::WriteFailure> failures;
        const long rounds = static_cast<long>(5400 / interval_s);
        const long report_every = static_cast<long>(600 / interval_s);
        const scale::MemoryInUse empty = scale::memory_in_use();
        std::printf("# a round every %.3g s; heap of the empty state %zu bytes over the process's\n",
                    interval_s, empty.heap_bytes - empty_process.heap_bytes);
        std::printf("| minutes of rounds | rounds | heap over the empty state | bytes a sample kept |\n");
        std::printf("|---:|---:|---:|---:|\n");
        for (long round = 1; round <= rounds; ++round) {
            now += step;
            end.facts.round = static_cast<int>(round);
            live.round_ended(end, failures);
            if (round % report_every == 0) {
                const scale::MemoryInUse use = scale::memory_in_use();
                const double grown = static_cast<double>(use.heap_bytes) -
                                     static_cast<double>(empty.heap_bytes);
                // The window keeps a sample a second of rounds, an hour of them.
                const double kept = std::min(static_cast<double>(round) * interval_s, 3600.0);
                std::printf("| %ld | %ld | %.0f | %.0f |\n", round * static_cast<long>(interval_s * 1000) / 60000,
                            round, grown, grown / kept);
            }
        }
    }
    return 0;
}
