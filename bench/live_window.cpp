// What the live page's state holds as its trend windows fill: N cabinets'
// LiveStates on a clock of their own, sharing the trend budget as a site of
// N shares it, each fed a round a second (the trend keeps every one) for an
// hour and a half of rounds. Prints the heap in use (the allocator's count)
// and the resident set over the empty states every ten minutes: it grows
// while the windows fill, then stays.
//
//   vova_live_window [--interval SECONDS] [--cabinets N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "live/live_site.h"
#include "live/live_state.h"
#include "process_memory.h"
#include "record/record_layout.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vova_live_window [--interval SECONDS] [--cabinets N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double interval_s = 1.0;
    long cabinets = 1;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "--interval") == 0)
            interval_s = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cabinets") == 0)
            cabinets = std::atol(argv[i + 1]);
        else
            return usage();
    }
    if (interval_s <= 0 || cabinets < 1) return usage();
    const auto step = std::chrono::duration_cast<vh::LiveState::Clock::duration>(
        std::chrono::duration<double>(interval_s));
    vh::LiveState::Clock::time_point now{std::chrono::hours(24 * 365 * 50)};
    {
        const scale::MemoryInUse empty_process = scale::memory_in_use();
        std::vector<std::unique_ptr<vh::LiveState>> states;
        for (long c = 0; c < cabinets; ++c) {
            states.push_back(std::make_unique<vh::LiveState>([&now] { return now; }));
            states.back()->set_cabinet("c" + std::to_string(c + 1));
            states.back()->set_interval(std::chrono::duration_cast<std::chrono::milliseconds>(step));
            // As a site of `cabinets` shares it (LiveSite::add).
            states.back()->set_trend_budget(vh::LiveSite::kTrendBudget / static_cast<std::size_t>(cabinets));
        }
        vh::RoundEnd end;
        end.completed = true;
        std::string image(vh::kRecordSize, '\x01');
        std::vector<vh::WriteFailure> failures;
        const long rounds = static_cast<long>(5400 / interval_s);
        const long report_every = static_cast<long>(600 / interval_s);
        const scale::MemoryInUse empty = scale::memory_in_use();
        std::printf("# %ld cabinet(s), a round every %.3g s; heap of the empty states %zu bytes over the "
                    "process's\n",
                    cabinets, interval_s, empty.heap_bytes - empty_process.heap_bytes);
        std::printf("| minutes of rounds | rounds | heap over the empty states | a cabinet | resident set over "
                    "the empty states |\n");
        std::printf("|---:|---:|---:|---:|---:|\n");
        for (long round = 1; round <= rounds; ++round) {
            now += step;
            end.facts.round = static_cast<int>(round);
            // Each round's record differs, as a cabinet's currents do.
            std::memcpy(&image[140], &round, sizeof round);
            end.publications = {{5080, image}};
            for (auto& state : states) state->round_ended(end, failures);
            if (round % report_every == 0) {
                const scale::MemoryInUse use = scale::memory_in_use();
                const double grown = static_cast<double>(use.heap_bytes) - static_cast<double>(empty.heap_bytes);
                const double resident =
                    static_cast<double>(use.resident_bytes) - static_cast<double>(empty.resident_bytes);
                std::printf("| %ld | %ld | %.0f | %.0f | %.0f |\n",
                            round * static_cast<long>(interval_s * 1000) / 60000, round, grown,
                            grown / static_cast<double>(cabinets), resident);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
