#pragma once
// vova-host as an MQTT gateway: every published record and every alarm
// change goes to the broker (topics in mqtt_messages.h), QoS 1, in order.
//
// At each round's end the messages are appended to the queue file (on the
// polling thread, which never waits for the broker); a sender thread hands
// them to the MQTT client, at most kWindow unacknowledged at a time, and
// removes each from the queue once the broker acknowledged it. While the
// broker is away the messages stay queued; they are sent once it is back,
// also after a restart of vova-host: each at least once, in order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_queue.h"
#include "round/round_output.h"
#include "round/upstream_figures.h"

struct mosquitto;

namespace vh {

class MqttUplink : public RoundOutput {
public:
    static constexpr std::size_t kWindow = 32;

    // Opens the queue and connects, waiting a few seconds for the broker's
    // answer. Throws tool::InputError when the password file or the queue
    // cannot be used, or when the broker refuses the login.
    // `cabinet` names the connection (its client id, its status topic): the
    // site's name, or its one cabinet's. `tell` tells the user of the
    // connection and of messages lost; it is called on the polling thread
    // only.
    MqttUplink(const MqttOptions& options, const std::string& cabinet, Teller tell);
    ~MqttUplink() override;
    MqttUplink(const MqttUplink&) = delete;
    MqttUplink& operator=(const MqttUplink&) = delete;

    // Queues the round's records and alarm changes. Messages that cannot
    // be queued (a full disk) are told as a note naming their cabinet and
    // counted among the dropped, not as a failed write.
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    // At the end of the run: sends what is queued while the broker goes on
    // acknowledging (waiting up to the drain time for one that is away to
    // come back), then "offline", then disconnects. What was not sent stays
    // in the queue for the next run.
    void finish();

    UpstreamFigures figures() const;
    // The messages of one cabinet (by its name) dropped, damaged or not
    // queued so far; safe from any thread.
    uint64_t dropped_of(const std::string& cabinet) const;

    // Callbacks of the client's network thread.
    void connected(int code);
    void disconnected(int code);
    void acknowledged(int mid);

private:
    void send_loop();
    void take_acknowledgements(std::vector<int>& mids);
    void hand_over();
    void note(const std::string& text);
    // Tells of damaged messages skipped and a damaged file moved aside.
    void take_queue_damage();
    // Counts messages lost by their topics' cabinets.
    void count_lost(const QueueLoss& loss);
    void flush_notes();
    bool wait_for_answer(std::chrono::milliseconds limit);
    void stop_client();

    MqttOptions options_;
    std::string broker_;  // "HOST:PORT" for messages
    bool queue_full_told_ = false;  // the polling thread's own
    CabinetTopics topics_;  // the connection's own: its status
    // Each cabinet's topics, under PREFIX/CABINET/, made as first used.
    std::map<std::string, CabinetTopics> site_topics_;
    const CabinetTopics& topics_of(const RoundEnd& end);
    Teller tell_;
    std::unique_ptr<MessageQueue> queue_;
    mosquitto* client_ = nullptr;
    bool loop_started_ = false;
    std::thread sender_;

    mutable std::mutex mutex_;  // guards what follows up to the atomics
    std::condition_variable changed_;
    bool connected_ = false;
    int answer_ = -1;  // the broker's last CONNACK code; -1: none yet
    bool lost_ = false;
    bool stop_ = false;
    bool wake_ = false;
    bool resend_ = false;  // connected (again): hand out from the oldest queued
    int offline_mid_ = -1;
    bool offline_acknowledged_ = false;
    std::vector<int> acknowledged_;
    std::vector<std::string> notes_;

    // The sender thread's own.
    std::map<int, int64_t> in_flight_;  // message id -> seq
    std::chrono::steady_clock::time_point last_ack_;

    std::atomic<int64_t> handed_out_{0};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> dropped_uncounted_{false};
    mutable std::mutex lost_mutex_;
    std::map<std::string, uint64_t> lost_by_level_;  // by the cabinet's topic level
    std::atomic<int64_t> last_progress_ns_{0};
};

}  // namespace vh
