#pragma once
// Plays the host's Modbus master in a test: answers each read that the device
// asks for from a register image. An answer is handed over only after the
// device's call that asked for it has returned, as the real master does.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "call_log.h"
#include "fixtures/register_images.h"
#include "host/sp_modbus.h"

namespace test {

struct Exchange {
    int start;       // the read that was answered
    int count;
    int result;      // what process_payload returned
    int poll_step;   // the device's state afterwards
};

class RoundDriver {
public:
    RoundDriver(SPModbus& device, const CallLog& log) : device_(device), log_(log) {}

    // Starts a round; returns RefreshStatus's result.
    int start() {
        return asking([&] { return device_.RefreshStatus(); });
    }

    // Answers the outstanding read from the image; false if none is outstanding.
    bool answer(const fixtures::RegisterImage& image) {
        host::ReadRequest read{};
        if (!host::take_pending_read(device_, read)) return false;
        const bool inside = read.start >= 0 && read.count > 0 &&
                            read.start + read.count <= fixtures::kHighestRegister + 1;
        EXPECT_TRUE(inside) << "read " << read.start << ", " << read.count;
        if (!inside) return false;
        const uint16_t* words = image.data() + read.start;
        const unsigned count = static_cast<unsigned>(read.count);
        const int result = asking([&] { return host::deliver_registers(device_, words, count); });
        exchanges.push_back({read.start, read.count, result, device_.poll_step_});
        return true;
    }

    // Answers reads until the device asks for none, at most `limit` of them.
    void answer_all(const fixtures::RegisterImage& image, std::size_t limit = 26) {
        for (std::size_t i = 0; i < limit && answer(image); ++i) {
        }
    }

    // A whole round: RefreshStatus, then every read answered from the image.
    void run(const fixtures::RegisterImage& image) {
        EXPECT_EQ(start(), 1);
        answer_all(image);
    }

    std::vector<Exchange> exchanges;

private:
    // One device call; it may ask for one read at most, since the master
    // keeps only one outstanding.
    template <typename Call>
    int asking(Call call) {
        const std::size_t before = reads_logged();
        const int result = call();
        EXPECT_LE(reads_logged() - before, 1u) << "one call asked for several reads";
        return result;
    }

    std::size_t reads_logged() const {
        std::size_t n = 0;
        for (const auto& c : log_.calls) n += c.kind == HostCall::kReadRequest;
        return n;
    }

    SPModbus& device_;
    const CallLog& log_;
};

}  // namespace test
