// A round in steady state costs no heap allocation: polling, publication and
// the 812 alarm calls all work on memory the device and its strings already hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "plugin_fixture.h"

namespace {

// Answers every read the device asks for with a register-dependent value.
void run_round(SPModbus& device, const std::vector<std::vector<uint16_t>>& answers) {
    device.RefreshStatus();
    host::ReadRequest read{};
    while (host::take_pending_read(device, read))
        host::deliver_registers(device, answers.at(static_cast<std::size_t>(read.start)).data(),
                                 static_cast<unsigned>(read.count));
}

std::vector<std::vector<uint16_t>> answers_for_every_start() {
    std::vector<std::vector<uint16_t>> answers(4900);
    for (std::size_t start = 0; start < answers.size(); ++start) {
        answers[start].resize(72);
        for (std::size_t i = 0; i < 72; ++i)
            answers[start][i] = static_cast<uint16_t>((start + i) * 40503u);
    }
    return answers;
}

// After one warm-up round (which builds the shared signal strings once), a
// round with a silent host allocates nothing.
TEST(RoundAllocations, SteadyStateRoundAllocatesNothing) {
    const auto answers = answers_for_every_start();
    auto device = test::plugin().make_device();
    testing::internal::CaptureStdout();
    run_round(*device, answers);
    const auto before = test::allocation_count();
    for (int round = 0; round < 10; ++round) run_round(*device, answers);
    const auto after = test::allocation_count();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(after.allocations - before.allocations, 0u) << "allocations in 10 rounds";
    EXPECT_EQ(device->data_ready_, true);
    EXPECT_NE(console.find("rvSize is 0\n"), std::string::npos);
}

// Host analog names short enough for the string's own buffer cost nothing
// either; the names are copied as the round walks them.
TEST(RoundAllocations, ShortAnalogNamesAllocateNothing) {
    const auto answers = answers_for_every_start();
    auto device = test::plugin().make_device();
    device->ao_names_ = {"Ua", "Ub", "Uc", "absent"};
    device->ao_values_ = {{"Ua", 230.0f}, {"Ub", 231.0f}, {"Uc", 229.5f}};
    testing::internal::CaptureStdout();
    run_round(*device, answers);
    const auto before = test::allocation_count();
    run_round(*device, answers);
    const auto after = test::allocation_count();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(after.allocations - before.allocations, 0u);
}

}  // namespace
