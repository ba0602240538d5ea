// What the live page costs in memory per cabinet of a site: each cabinet's
// state filled to its full trend window (an hour of rounds a second apart,
// each with a record), measured as the heap in use before and after, for a
// site of 1, 3 and 10 cabinets.
//
//   vova_live_site_memory

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "live/live_state.h"
#include "process_memory.h"

int main() {
    using namespace std::chrono;
    const int rounds = static_cast<int>(duration_cast<seconds>(vh::LiveState::kKeptFor).count()) + 60;
    for (const int cabinets : {1, 3, 10}) {
        const std::size_t before = scale::memory_in_use().heap_bytes;
        vh::LiveState::Clock::time_point now{hours(24 * 365 * 50)};
        std::vector<std::unique_ptr<vh::LiveState>> states;
        for (int c = 0; c < cabinets; ++c) {
            states.push_back(std::make_unique<vh::LiveState>([&now] { return now; }));
            states.back()->set_cabinet("cabinet-" + std::to_string(c));
            states.back()->set_interval(seconds(1));
        }
        std::string image(5445, '\0');
        std::vector<vh::WriteFailure> failures;
        for (int r = 1; r <= rounds; ++r) {
            now += seconds(1);
            const float current = static_cast<float>(r % 97);
            std::memcpy(&image[140], &current, sizeof current);
            for (auto& state : states) {
                vh::RoundEnd end;
                end.facts.round = r;
                end.completed = true;
                end.publications = {{5080, image}};
                state->round_ended(end, failures);
            }
        }
        const std::size_t after = scale::memory_in_use().heap_bytes;
        const double per = static_cast<double>(after - before) / cabinets;
        std::printf("%2d cabinets, %d rounds each: %.2f MB in all, %.2f MB per cabinet\n", cabinets,
                    rounds, (after - before) / 1e6, per / 1e6);
    }
    return 0;
}
