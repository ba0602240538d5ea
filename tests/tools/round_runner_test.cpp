// The round runner's watcher brackets exactly the calls into the device: all
// the device's own work (its read requests, publication, alarm signals,
// history) falls inside a bracket, and no Modbus exchange does. The scale
// run's CPU figures rest on this.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <json/value.h>

#include "host_standin/device_observer.h"
#include "host/qrx_controller.h"
#include "line/modbus_link.h"
#include "modbus_server.h"
#include "line/round_runner.h"
#include "simulated_cabinet.h"
#include "host_standin/plugin_library.h"

namespace {

using namespace std::chrono_literals;

// Watches the brackets, the device's host calls and the cabinet's requests.
class BracketLog : public vh::DeviceCallWatcher, public host::DeviceObserver {
public:
    explicit BracketLog(const sim::ModbusServer& server) : server_(server) {}

    void call_begins() override {
        if (inside_) ++nested_;
        inside_ = true;
        ++brackets_;
        requests_at_begin_ = server_.requests();
    }
    void call_ends() override {
        if (!inside_) ++unopened_ends_;
        inside_ = false;
        if (server_.requests() != requests_at_begin_) ++exchanges_inside_;
    }

    void on_read_request(SPModbus&, int, int) override { host_call(); }
    void on_send_sp(QRXVDevice&, int, const unsigned char*, unsigned, bool) override {
        host_call();
    }
    void on_save_history(QRXVDevice&, const unsigned char*, unsigned) override { host_call(); }
    void on_check_threshold_bool(QRXVDevice&, int, const std::string&, const std::string&,
                                 const std::string&, const std::string&, bool,
                                 unsigned short) override {
        host_call();
    }

    unsigned brackets_ = 0;
    unsigned nested_ = 0;
    unsigned unopened_ends_ = 0;
    unsigned exchanges_inside_ = 0;
    unsigned host_calls_ = 0;
    unsigned host_calls_outside_ = 0;
    bool inside_ = false;

private:
    void host_call() {
        ++host_calls_;
        if (!inside_) ++host_calls_outside_;
    }

    const sim::ModbusServer& server_;
    unsigned long requests_at_begin_ = 0;
};

struct Polling {
    host::PluginLibrary library{VOVA_PLUGIN_PATH};
    host::DevicePtr device = library.make_device();
    sim::SimulatedCabinet cabinet;
    std::unique_ptr<sim::ModbusServer> server = sim::serve_tcp(cabinet, "127.0.0.1", 0);
    BracketLog log{*server};
    std::unique_ptr<vh::ModbusLink> link;

    Polling() {
        server->start();
        host::set_observer(*device, &log);
        device->Init(std::make_shared<QRXController>(), 5080, Json::Value(Json::objectValue));
        const std::string endpoint = server->endpoint();
        vh::LinkSettings settings;
        settings.timeout = 200ms;
        settings.retries = 0;
        link = std::make_unique<vh::ModbusLink>(
            vh::TcpEndpoint{"127.0.0.1", std::stoi(endpoint.substr(endpoint.rfind(':') + 1))},
            settings);
    }
};

// A whole round: RefreshStatus and 26 answers are the 27 bracketed calls;
// the 26 read requests, the publication, the history and the 812 alarm
// signals all happen inside them, and every exchange outside.
TEST(RoundRunnerWatcher, BracketsEachDeviceCallAndNoExchange) {
    Polling polling;
    const vh::RoundResult result = vh::run_round(*polling.device, *polling.link, &polling.log);
    ASSERT_TRUE(result.failure.empty()) << result.failure;
    EXPECT_EQ(result.reads, 26u);
    EXPECT_EQ(polling.log.brackets_, 27u);
    EXPECT_EQ(polling.log.host_calls_, 26u + 1u + 1u + 812u);
    EXPECT_EQ(polling.log.host_calls_outside_, 0u);
    EXPECT_EQ(polling.log.exchanges_inside_, 0u);
    EXPECT_EQ(polling.log.nested_, 0u);
    EXPECT_EQ(polling.log.unopened_ends_, 0u);
    EXPECT_FALSE(polling.log.inside_);
    EXPECT_EQ(polling.server->requests(), 26u);
}

// A read that fails: the device hears of it (on_error) inside a bracket of
// its own, after RefreshStatus's.
TEST(RoundRunnerWatcher, BracketsTheFailureReport) {
    Polling polling;
    polling.server->set_silent(true);
    const vh::RoundResult result = vh::run_round(*polling.device, *polling.link, &polling.log);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_EQ(polling.log.brackets_, 2u);
    EXPECT_EQ(polling.log.host_calls_outside_, 0u);
    EXPECT_EQ(polling.log.exchanges_inside_, 0u);
    EXPECT_FALSE(polling.log.inside_);
}

}  // namespace
