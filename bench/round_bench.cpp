// The cost of a round and of its parts, through the dlopen'd plugin and a
// host whose operations do nothing, against the least work a round needs.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "floor_round.h"
#include "host/ttime.h"
#include "harness/loaded_plugin.h"
#include "harness/quiet_stdout.h"
#include "plugin/vova.h"
#include "round_inputs.h"

namespace {

using harness::plugin;

// A whole round: 26 answers decoded, then publication and the 812 alarm calls.
void BM_FullRound(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    harness::QuietStdout quiet;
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
    host::ReadRequest read{};
    for (auto _ : state) {
        device->poll_step_ = 2;
        host::deliver_registers(*device, words.data(), 72);
        host::take_pending_read(*device, read);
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
    harness::QuietStdout quiet;
    for (auto _ : state) benchmark::DoNotOptimize(device->InitSetting(settings));
}
BENCHMARK(BM_InitSettingMode3)->Unit(benchmark::kMicrosecond);

// The floor: the same answers into a record and 812 host calls, nothing else.
void BM_Floor(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    const uint16_t* inputs[26];
    bench::round_inputs(answers, inputs);
    const bench::FloorSignals signals;
    unsigned char record[5445] = {};
    for (auto _ : state) {
        bench::floor_round(*device, inputs, record, signals);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Floor);

// Whole rounds of many devices in turn, as one host thread polls them: each
// device's record has gone cold by the time its next round comes.
void BM_FullRoundAcrossDevices(benchmark::State& state) {
    std::vector<host::DevicePtr> devices;
    bench::RoundAnswers answers;
    harness::QuietStdout quiet;
    for (int64_t i = 0; i < state.range(0); ++i) {
        devices.push_back(plugin().make_device());
        bench::run_round(*devices.back(), answers);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        bench::run_round(*devices[next], answers);
        next = next + 1 == devices.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_FullRoundAcrossDevices)->Arg(1)->Arg(16)->Arg(64);

// Two things a round must do that the floor leaves out. The console line,
// written and flushed as the round writes it (to /dev/null here: one write
// system call)...
void BM_ConsoleLine(benchmark::State& state) {
    const std::vector<int> rule_values;
    harness::QuietStdout quiet;
    for (auto _ : state) std::cout << "rvSize is " << rule_values.size() << std::endl;
}
BENCHMARK(BM_ConsoleLine);

// ...and the time stamp: the local time, to the second, in the record's form.
void BM_LocalTimeStamp(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(get_ttime(boost::posix_time::second_clock::local_time()));
}
BENCHMARK(BM_LocalTimeStamp);

// The floor with the two things above added: what a round must do beyond
// the floor, apart from the host's handing over of the answers.
void BM_FloorWithLineAndStamp(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    const uint16_t* inputs[26];
    bench::round_inputs(answers, inputs);
    const bench::FloorSignals signals;
    unsigned char record[5445] = {};
    const std::vector<int> rule_values;
    harness::QuietStdout quiet;
    for (auto _ : state) {
        bench::floor_round(*device, inputs, record, signals);
        const ttime stamp = get_ttime(boost::posix_time::second_clock::local_time());
        std::memcpy(record + offsetof(VOVA_Data_t, time_stamp), stamp.bytes, sizeof stamp.bytes);
        std::cout << "rvSize is " << rule_values.size() << std::endl;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorWithLineAndStamp);

// The host's handing over of a round's 26 answers, without the decoding:
// each answer is copied into the master's buffer and given to
// process_payload, which turns it away at once (no round in progress).
void BM_HandOverOnly(benchmark::State& state) {
    auto device = plugin().make_device();
    bench::RoundAnswers answers;
    const std::vector<uint16_t>* round[26];
    for (int i = 0; i < 26; ++i)
        round[i] = &answers.at(rounds::kRoundReads[i].start, rounds::kRoundReads[i].count);
    for (auto _ : state) {
        for (const std::vector<uint16_t>* words : round) {
            device->poll_step_ = 0;
            host::deliver_registers(*device, words->data(), static_cast<unsigned>(words->size()));
        }
    }
}
BENCHMARK(BM_HandOverOnly);

// Keeps each benchmark's time per iteration so that main can print the
// ratio: the median of the repetitions when there are several.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.str();
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            ns_per_iteration[name] = run.GetAdjustedRealTime() *
                                     benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                     benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& ns = reporter.ns_per_iteration;
    const auto ratio = [&ns](const char* name, const char* over, const char* label) {
        const auto a = ns.find(name);
        const auto b = ns.find(over);
        if (a == ns.end() || b == ns.end()) return;
        std::printf("%s = %.2f (%.0f ns / %.0f ns)\n", label, a->second / b->second, a->second,
                    b->second);
    };
    ratio("BM_FullRound", "BM_Floor", "full round / floor");
    ratio("BM_FullRound", "BM_FloorWithLineAndStamp", "full round / (floor + line + stamp)");
    benchmark::Shutdown();
    return 0;
}
