// Long runs through the dlopen'd plugin: many rounds on one device, many
// devices made and destroyed, the plugin loaded and unloaded again and again.
// Nothing may crash, every round must publish, and the heap in use must end
// where it started.
//
// Lengths come from the environment (defaults: a few seconds' worth):
//   VOVA_SOAK_ROUNDS          rounds on one device             (5000)
//   VOVA_SOAK_DEVICE_CYCLES   device make/round/destroy cycles (100)
//   VOVA_SOAK_DLOPEN_CYCLES   plugin load/round/unload cycles  (10)

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <json/value.h>

#include "host_standin/device_observer.h"
#include "harness/quiet_stdout.h"
#include "host_standin/plugin_library.h"

namespace {

constexpr unsigned kRecordBytes = 5445;
constexpr int kDataId = 5080;
constexpr int kReadsPerRound = 26;
constexpr int kSignalsPerRound = 812;

// Heap growth allowed between two measurements. Freed chunks may be merged
// or split differently from before, but a block kept per iteration costs at
// least one minimum chunk (32 bytes) each time, so even the shortest phase
// (10 iterations) would exceed this.
constexpr long long kHeapTolerance = 256;

unsigned long from_env(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

long long heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// Under a replaced allocator (valgrind, a sanitizer) glibc's counters stand
// still; then there is nothing to compare (valgrind's own leak check is the
// measure there) and the phase says so.
bool heap_is_measurable() {
    const long long before = heap_in_use();
    void* volatile probe = std::malloc(4096);
    const bool seen = heap_in_use() - before >= 4096;
    std::free(probe);
    return seen;
}

// Counts what the host hears and keeps the published value of register 103.
class RoundCounter : public host::DeviceObserver {
public:
    unsigned long sends = 0, saves = 0, signals = 0, bad_publications = 0;
    float reg103 = 0.0f;

    void on_send_sp(QRXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                    bool) override {
        ++sends;
        if (data_id != kDataId || len != kRecordBytes) ++bad_publications;
        // reg100_values[3] sits after the data id and three floats.
        if (len == kRecordBytes) std::memcpy(&reg103, data + 4 + 3 * 4, sizeof reg103);
    }
    void on_save_history(QRXVDevice&, const unsigned char*, unsigned int len) override {
        ++saves;
        if (len != kRecordBytes) ++bad_publications;
    }
    void on_check_threshold_bool(QRXVDevice&, int, const std::string&, const std::string&,
                                 const std::string&, const std::string&, bool,
                                 unsigned short) override {
        ++signals;
    }
};

// The cabinet's registers in a given round: every word changes from round
// to round.
uint16_t register_value(int reg, unsigned long round) {
    return static_cast<uint16_t>((static_cast<uint32_t>(reg) * 2654435761u + round * 40503u) >> 13);
}

// Answers every read the device asks for; returns how many it asked for.
int run_round(SPModbus& device, unsigned long round) {
    // What a host collects between rounds; the round must use and drop it.
    device.rule_values_.push_back({"key-of-a-rule-long-enough-for-the-heap", "1", "2", "3"});
    device.RefreshStatus();
    int reads = 0;
    host::ReadRequest read{};
    uint16_t words[host::kMaxRegisters];
    while (host::take_pending_read(device, read)) {
        ++reads;
        const unsigned count = static_cast<unsigned>(read.count);
        for (unsigned i = 0; i < count && i < host::kMaxRegisters; ++i)
            words[i] = register_value(read.start + static_cast<int>(i), round);
        host::deliver_registers(device, words, count);
    }
    return reads;
}

// Each round reads 26 blocks, publishes and stores once, reports every signal,
// and publishes this round's registers.
void expect_round(SPModbus& device, RoundCounter& counter, unsigned long round) {
    const unsigned long sends = counter.sends, signals = counter.signals;
    ASSERT_EQ(run_round(device, round), kReadsPerRound) << "round " << round;
    ASSERT_EQ(counter.sends, sends + 1) << "round " << round;
    ASSERT_EQ(counter.signals, signals + kSignalsPerRound) << "round " << round;
    ASSERT_EQ(counter.reg103, static_cast<float>(register_value(103, round)) / 10.0f)
        << "round " << round;
    ASSERT_EQ(device.rule_values_.size(), 0u);
}

Json::Value mode3_settings() {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "3";
    for (const char* key : {"feed-out-alarm-with-a-long-signal-key-1", "short"}) {
        Json::Value& entry = settings["thresholdSetting"][key];
        entry["SignalName"] = "a signal name long enough to live on the heap";
        entry["NMAlarmID"] = "12345";
        entry["ID"] = 17;
    }
    return settings;
}

void report(const char* phase, unsigned long n, long long before, long long after) {
    std::fprintf(stderr, "soak %s: %lu, heap in use before %lld bytes, after %lld (%+lld)\n",
                 phase, n, before, after, after - before);
}

void expect_no_growth(long long before, long long after) {
    if (heap_is_measurable())
        EXPECT_LE(after - before, kHeapTolerance);
    else
        std::fprintf(stderr, "soak: this allocator keeps no heap counters; growth not compared\n");
}

bool plugin_is_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/vova.so") != std::string::npos) return true;
    return false;
}

// Many rounds on one device: each publishes the registers of its own round.
TEST(Soak, RoundsKeepPublishingWithoutHeapGrowth) {
    const unsigned long rounds = from_env("VOVA_SOAK_ROUNDS", 5000);
    host::PluginLibrary library(VOVA_PLUGIN_PATH);
    RoundCounter counter;
    auto device = library.make_device();
    host::set_observer(*device, &counter);
    device->ao_names_ = {"Ua-with-a-name-long-enough-for-the-heap", "absent"};
    device->ao_values_ = {{"Ua-with-a-name-long-enough-for-the-heap", 230.0f}};
    harness::QuietStdout quiet;

    for (unsigned long round = 0; round < 20; ++round) expect_round(*device, counter, round);
    const long long before = heap_in_use();
    for (unsigned long round = 20; round < 20 + rounds; ++round) {
        expect_round(*device, counter, round);
        if (HasFatalFailure()) return;
    }
    const long long after = heap_in_use();

    EXPECT_EQ(counter.sends, 20 + rounds);
    EXPECT_EQ(counter.saves, 20 + rounds);
    EXPECT_EQ(counter.bad_publications, 0u);
    report("rounds", rounds, before, after);
    expect_no_growth(before, after);
}

// Devices made, configured, run for a round and destroyed leave nothing behind.
TEST(Soak, DeviceCyclesLeaveNoHeapBehind) {
    const unsigned long cycles = from_env("VOVA_SOAK_DEVICE_CYCLES", 100);
    host::PluginLibrary library(VOVA_PLUGIN_PATH);
    const Json::Value settings = mode3_settings();
    RoundCounter counter;
    harness::QuietStdout quiet;

    const auto cycle = [&](unsigned long i) {
        auto device = library.make_device();
        host::set_observer(*device, &counter);
        device->data_id_ = kDataId;
        device->InitSetting(settings);
        expect_round(*device, counter, i);
    };
    for (unsigned long i = 0; i < 5; ++i) cycle(i);
    const long long before = heap_in_use();
    for (unsigned long i = 5; i < 5 + cycles; ++i) {
        cycle(i);
        if (HasFatalFailure()) return;
    }
    const long long after = heap_in_use();

    EXPECT_EQ(counter.sends, 5 + cycles);
    EXPECT_EQ(counter.bad_publications, 0u);
    report("device cycles", cycles, before, after);
    expect_no_growth(before, after);
}

// Loading the plugin, running a device and unloading it again, over and
// over: each unload really removes the library, and the heap returns to
// where it was.
TEST(Soak, PluginLoadCyclesLeaveNoHeapBehind) {
    const unsigned long cycles = from_env("VOVA_SOAK_DLOPEN_CYCLES", 10);
    const Json::Value settings = mode3_settings();
    RoundCounter counter;
    harness::QuietStdout quiet;

    const auto cycle = [&](unsigned long i) {
        host::PluginLibrary library(VOVA_PLUGIN_PATH);
        auto device = library.make_device();
        host::set_observer(*device, &counter);
        device->InitSetting(settings);
        expect_round(*device, counter, i);
    };
    // The loader's and the C library's own bookkeeping grows over the first
    // loads of a library with a static destructor, then levels off: after
    // about five loads on x86-64; on 32-bit MIPS, with the stand-in host's
    // libraries in the process, after about 150 (seen: +56 bytes over loads
    // 65 to 74, +168 over 65 to 164, and +168 over 65 to 364). The warm-up
    // goes past that on each.
#if defined(__mips__)
    constexpr unsigned long kWarmUp = 200;
#else
    constexpr unsigned long kWarmUp = 64;
#endif
    for (unsigned long i = 0; i < kWarmUp; ++i) cycle(i);
    ASSERT_FALSE(plugin_is_mapped()) << "vova.so stays loaded after its last handle is closed";
    const long long before = heap_in_use();
    for (unsigned long i = kWarmUp; i < kWarmUp + cycles; ++i) {
        cycle(i);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(plugin_is_mapped()) << "cycle " << i;
    }
    const long long after = heap_in_use();

    EXPECT_EQ(counter.sends, kWarmUp + cycles);
    report("plugin load cycles", cycles, before, after);
    expect_no_growth(before, after);
}

}  // namespace
