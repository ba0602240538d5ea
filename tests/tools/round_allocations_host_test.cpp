// A cabinet's round in steady state costs vova-host no heap allocation, as
// it costs the plugin none: what a round collects goes into slots kept from
// round to round, and each output writes from storage of its own. Measured
// by counting operator new over a few rounds after a warm-up, one cabinet
// polled in process with its outputs opened and attached as a run opens and
// attaches them, against vova-sim on loopback (a process of its own, so
// that only vova-host's side is counted).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

#include "allocation_counter.h"
#include "child_process.h"
#include "host/qrx_controller.h"
#include "host_standin/device_access.h"
#include "host_standin/plugin_library.h"
#include "line/modbus_link.h"
#include "run_outputs.h"
#include "site/line_poller.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;

// vova-sim's status bits blink in a cycle of 6 rounds: a warm-up of a whole
// cycle and one round more has seen the most alarms on and the most alarm
// changes in a round that the measured rounds can bring.
constexpr unsigned kWarmUp = 7;
// The live page's state keeps the last 50 alarms ended (about one a round
// here): its slots are all made once that many have ended.
constexpr unsigned kWarmUpLivePage = 64;
constexpr unsigned kMeasured = 3;

// Which of a run's outputs are on besides the console (always there).
struct OutputsOn {
    const char* name;
    bool records = false;
    bool alarm_log = false;
    bool history = false;
    bool live_page = false;
    bool modbus_server = false;
};

// One cabinet, its device and outputs, polled by a line's poller.
class OneCabinet {
public:
    OneCabinet(const TempDir& dir, int port, const OutputsOn& on)
        : console_(dir / "console.txt"),
          notes_(dir / "notes.txt"),
          outputs_(console_, notes_, vh::Format::kText, false) {
        site_.file = dir / "site.yaml";
        if (on.records) site_.outputs.records = {dir / "records", 2};
        if (on.alarm_log) site_.outputs.alarm_log.path = dir / "alarms.jsonl";
        if (on.history) site_.outputs.history = {dir / "history.sqlite", 3};
        if (on.live_page) site_.outputs.http = vh::HttpEndpoint{};
        if (on.modbus_server) site_.outputs.modbus_server = "127.0.0.1:0";

        polled_.id = vh::CabinetId{"c1", "127.0.0.1:" + std::to_string(port), 1, true};
        host::set_observer(*device_, &calls_);
        device_->Init(std::make_shared<QRXController>(), 5080, Json::Value(Json::objectValue));
        polled_.device = device_.get();
        polled_.calls = &calls_;
        polled_.fanout = &fanout_;
        polled_.interval_s = 0;  // back to back

        vh::open_outputs(site_, {&polled_.id}, vh::OutputFindings{}, nullptr, outputs_);
        outputs_.attach(fanout_, {&polled_.id, 1.0, 1});
        outputs_.attached_all();

        vh::LinkSettings settings;
        settings.timeout = 500ms;
        settings.retries = 0;
        link_ = std::make_unique<vh::ModbusLink>(vh::TcpEndpoint{"127.0.0.1", port}, settings);
    }
    ~OneCabinet() { outputs_.finish(); }

    // The cabinet's rounds until it has had `total` in all, each after the
    // history's thread has taken the record of the round before: a round
    // finds none waiting, as at any interval the database keeps up with.
    void poll_until(unsigned total) {
        std::size_t allocations = 0;
        while (polled_.attempted < total) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (outputs_.history_writer && outputs_.history_writer->waiting() > 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            poll_once();
            allocations += last_allocations_;
        }
        last_allocations_ = allocations;
    }

    // One round more.
    void poll_once() {
        const unsigned total = static_cast<unsigned>(polled_.attempted) + 1;
        vh::LinePoller poller("line", *link_, {&polled_}, vh::PollRules{total, 0}, outputs_.lock,
                              outputs_.console);
        polled_.done = false;
        testing::internal::CaptureStdout();  // the plugin's own lines
        const auto before = test::allocation_count();
        poller.run();
        const auto after = test::allocation_count();
        testing::internal::GetCapturedStdout();
        last_allocations_ = after.allocations - before.allocations;
    }

    // Each round's poller is made outside the count; only its run is counted.
    std::size_t last_allocations() const { return last_allocations_; }
    const vh::PolledCabinet& polled() const { return polled_; }

private:
    std::ofstream console_;
    std::ofstream notes_;
    host::PluginLibrary library_{VOVA_PLUGIN_PATH};
    host::DevicePtr device_ = library_.make_device();
    vh::Site site_;
    vh::Outputs outputs_;
    vh::DeviceCalls calls_;
    vh::OutputFanout fanout_{[this](const std::string& text) { console_ << text << '\n'; }};
    vh::PolledCabinet polled_;
    std::unique_ptr<vh::ModbusLink> link_;
    std::size_t last_allocations_ = 0;
};

// After a few rounds of warm-up, the next rounds allocate nothing, the
// collection of the round alone and with each output on.
TEST(HostRoundAllocations, SteadyStateRoundsAllocateNothing) {
    const OutputsOn cases[] = {
        {"console only"},
        {"record files", true},
        {"alarm log", false, true},
        {"history", false, false, true},
        {"modbus server", false, false, false, false, true},
        {"every output but MQTT", true, true, true, true, true},
    };
    TempDir sim_dir;
    Child sim(VOVA_SIM_PROGRAM, {"--tcp", "127.0.0.1:0"}, sim_dir / "sim.out", sim_dir / "sim.err");
    const std::string port = tooltest::listening_port(sim, 20s);
    ASSERT_FALSE(port.empty()) << sim.err();
    for (const OutputsOn& on : cases) {
        SCOPED_TRACE(on.name);
        TempDir dir;
        OneCabinet cabinet(dir, std::stoi(port), on);
        const unsigned warm_up = on.live_page ? kWarmUpLivePage : kWarmUp;
        cabinet.poll_until(warm_up);
        cabinet.poll_until(warm_up + kMeasured);
        ASSERT_EQ(cabinet.polled().failed, 0u);
        ASSERT_EQ(cabinet.polled().attempted, warm_up + kMeasured);
        EXPECT_EQ(cabinet.last_allocations(), 0u) << "allocations in " << kMeasured << " rounds";
    }
}

}  // namespace
