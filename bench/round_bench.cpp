// The cost of a round and of its parts, through the dlopen'd plugin and a
// host whose operations do nothing, against the least work a round needs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "floor_round.h"
#include "plugin/vova.h"
#include "quiet_stdout.h"  // tests/support
#include "round_inputs.h"
#include "vovahost/plugin_library.h"

namespace {

host::PluginLibrary& plugin() {
    static host::PluginLibrary library(VOVA_PLUGIN_PATH);
    return library;
}

// A whole round: 26 answers decoded, then publication and the 812 alarm calls.
void BM_FullRound(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    test::QuietStdout quiet;
    bench::run_round(*device, answers);
    for (auto _ : state) bench::run_round(*device, answers);
    benchmark::DoNotOptimize(static_cast<VOVA&>(*device).record());
}
BENCHMARK(BM_FullRound);

// The alarm evaluation alone: 812 host calls.
void BM_RunCheckThreshold(benchmark::State& state) {
    auto device = plugin().make_device();
    auto& vova = static_cast<VOVA&>(*device);
    for (auto _ : state) {
        vova.signal_seq_ = 1;
        vova.RunCheckThreshold();
    }
}
BENCHMARK(BM_RunCheckThreshold);

// One 72-register step: the answer to the read at 844.
void BM_DecodeStep72(benchmark::State& state) {
    auto device = plugin().make_device();
    const auto words = bench::answer(844, 72);
    SPModbus::ReadRequest read{};
    for (auto _ : state) {
        device->poll_step_ = 2;
        device->deliver_registers(words.data(), 72);
        device->take_pending_read(read);
    }
}
BENCHMARK(BM_DecodeStep72);

// Settings in mode 3 with an entry for every one of the 812 signals.
void BM_InitSettingMode3(benchmark::State& state) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "3";
    for (int i = 0; i < 812; ++i) {
        Json::Value& entry = settings["thresholdSetting"]["SIGNAL_" + std::to_string(i)];
        entry["SignalName"] = "signal " + std::to_string(i);
        entry["NMAlarmID"] = "02001";
        entry["ID"] = i;
        entry["SignalNumber"] = "1";
    }
    auto device = plugin().make_device();
    test::QuietStdout quiet;
    for (auto _ : state) benchmark::DoNotOptimize(device->InitSetting(settings));
}
BENCHMARK(BM_InitSettingMode3)->Unit(benchmark::kMicrosecond);

// The floor: the same answers into a record and 812 host calls, nothing else.
void BM_Floor(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    const uint16_t* inputs[26];
    for (int i = 0; i < 26; ++i)
        inputs[i] = answers.at(bench::kRoundReads[i][0], bench::kRoundReads[i][1]).data();
    const bench::FloorSignals signals;
    unsigned char record[5445] = {};
    for (auto _ : state) {
        bench::floor_round(*device, inputs, record, signals);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Floor);

// Keeps each run's time per iteration so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                ns_per_iteration[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto full = reporter.ns_per_iteration.find("BM_FullRound");
    const auto floor = reporter.ns_per_iteration.find("BM_Floor");
    if (full != reporter.ns_per_iteration.end() && floor != reporter.ns_per_iteration.end())
        std::printf("full round / floor = %.2f (%.0f ns / %.0f ns)\n", full->second / floor->second,
                    full->second, floor->second);
    benchmark::Shutdown();
    return 0;
}
