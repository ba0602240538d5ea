// What /metrics costs a site: the Prometheus text of N cabinets' live
// states built as a scrape builds it, then compressed as a scrape that asks
// for gzip gets it. Each cabinet's record holds readings of a real cabinet's
// shape (one decimal, as its registers resolve them).
//
//   vova_metrics_bench [benchmark options]
//   vova_metrics_bench --print CABINETS    the text itself, to look at

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "live/http_gzip.h"
#include "live/live_site.h"
#include "live/live_state.h"
#include "record/record_layout.h"

namespace {

// A site of `cabinets`, each after one completed round: fresh, so that its
// readings and feed-out series are in the text.
std::unique_ptr<vh::LiveSite> site_of(int cabinets) {
    auto site = std::make_unique<vh::LiveSite>();
    std::string image(vh::kRecordSize, '\0');
    for (std::size_t f = 0; f < vh::kRecordFieldCount; ++f) {
        const vh::RecordField& field = vh::kRecordFields[f];
        if (field.type != vh::ElementType::kFloat32) continue;
        for (unsigned i = 0; i < field.count; ++i) {
            const float value = static_cast<float>((f * 131 + i * 17) % 4000) / 10.0f;
            std::memcpy(&image[field.offset + i * 4], &value, sizeof value);
        }
    }
    for (int c = 0; c < cabinets; ++c) {
        vh::LiveState& state = site->add("cabinet-" + std::to_string(c + 1), std::chrono::seconds(1));
        vh::RoundEnd end;
        end.facts.round = 1;
        end.completed = true;
        end.publications = {{5080, image}};
        std::vector<vh::WriteFailure> failures;
        state.round_ended(end, failures);
    }
    return site;
}

void BM_MetricsText(benchmark::State& state) {
    const auto site = site_of(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = site->metrics_text();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsText)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_MetricsGzip(benchmark::State& state) {
    const auto site = site_of(static_cast<int>(state.range(0)));
    const std::string text = site->metrics_text();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string packed = vh::gzip(text);
        bytes = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsGzip)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--print") == 0) {
        const int cabinets = std::atoi(argv[2]);
        if (cabinets < 1) {
            std::fprintf(stderr, "vova_metrics_bench: --print wants a number of cabinets, 1 or more\n");
            return 2;
        }
        const std::string text = site_of(cabinets)->metrics_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
