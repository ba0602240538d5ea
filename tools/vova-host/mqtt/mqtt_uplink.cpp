/*
 * Queues what a round yields and sends it to an MQTT broker, spread over three threads. The
 * polling thread runs the constructor, round_ended() and finish(); the client's network thread
 * runs the callbacks, which record what happened and wake the others; the sender thread runs
 * send_loop() and alone touches in_flight_. The flags, acknowledged_ and notes_ pass between them
 * under mutex_, with changed_ as the signal. Notes made on any thread wait for flush_notes() on
 * the polling thread. finish() must come after the last round_ended(), because it ends the sender
 * thread for good.
 */
#include "mqtt/mqtt_uplink.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "json_file.h"

namespace vh {

namespace {

using Clock = std::chrono::steady_clock;
using tool::InputError;

constexpr int kKeepAliveSeconds = 30;
constexpr auto kAnswerWait = std::chrono::seconds(5);
// At the end, sending goes on while acknowledgements keep coming.
constexpr auto kDrainStall = std::chrono::seconds(5);
// An unacknowledged message this old on a live connection is sent again.
constexpr auto kResendAfter = std::chrono::seconds(30);

// The client's threads leave SIGINT and SIGTERM to the polling thread.
class SignalsBlocked {
public:
    // A new thread inherits the signal mask of the one that starts it, so an object of this class
    // has to live across both thread starts; the destructor then gives the polling thread its old
    // mask back.
    SignalsBlocked() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Gives the words that follow "refused " in a note or error, for the CONNACK return codes of MQTT
// 3.1.1.
std::string connack_text(int code) {
    switch (code) {
        case 1:
            return "the protocol version";
        case 2:
            return "the client id";
        case 3:
            return "the connection: the server is unavailable";
        case 4:
            return "the user name or password";
        case 5:
            return "the connection: not authorised";
        default:
            return "the connection (code " + std::to_string(code) + ")";
    }
}

// The cabinet's level of a topic, PREFIX/CABINET/KIND: the one before the
// last; empty for a topic of no cabinet.
std::string cabinet_level(const std::string& topic) {
    const std::size_t last = topic.rfind('/');
    // A slash at position 0 has nothing before it, and last - 1 would wrap around below.
    if (last == std::string::npos || last == 0) return std::string();
    const std::size_t before = topic.rfind('/', last - 1);
    // For "p/c1/record" last is 4 and before is 1, which gives substr(2, 2), "c1". For "c1/record"
    // there is no earlier slash and the level starts at 0.
    return topic.substr(before == std::string::npos ? 0 : before + 1,
                        last - (before == std::string::npos ? 0 : before + 1));
}

// "181 MQTT messages (c1: 120, c2: 61)"; "at least 1 MQTT message (...)"
// when a damaged file could not be read to its end.
std::string loss_text(const QueueLoss& loss) {
    // Several topics of one cabinet fall together here: 100 lost from p/c1/record and 20 from
    // p/c1/latest read as "c1: 120".
    std::map<std::string, std::size_t> by_cabinet;
    for (const auto& [topic, count] : loss.by_topic) by_cabinet[cabinet_level(topic)] += count;
    std::size_t counted = loss.counted();
    std::string text;
    if (loss.uncounted) {
        text = "at least ";
        counted = std::max<std::size_t>(counted, 1);
    }
    text += std::to_string(counted) + (counted == 1 ? " MQTT message" : " MQTT messages");
    std::string whose;
    for (const auto& [cabinet, count] : by_cabinet)
        whose += (whose.empty() ? "" : ", ") + (cabinet.empty() ? "of no cabinet known" : cabinet) +
                 ": " + std::to_string(count);
    if (loss.uncounted)
        whose += std::string(whose.empty() ? "" : "; ") +
                 "the damaged queue file could not be read to its end, how many it held is unknown";
    return whose.empty() ? text : text + " (" + whose + ")";
}

// The steady clock as a plain integer, so that an atomic can hold it: the sender writes
// last_progress_ns_ while finish() reads it. Setting the system's time does not disturb it.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The client hands back as `self` the pointer given to mosquitto_new(), which is the MqttUplink
// itself.
extern "C" void on_connect(mosquitto*, void* self, int code) {
    static_cast<MqttUplink*>(self)->connected(code);
}
extern "C" void on_disconnect(mosquitto*, void* self, int code) {
    static_cast<MqttUplink*>(self)->disconnected(code);
}
extern "C" void on_publish(mosquitto*, void* self, int mid) {
    static_cast<MqttUplink*>(self)->acknowledged(mid);
}

}  // namespace

MqttUplink::MqttUplink(const MqttOptions& options, const std::string& cabinet,
                       Teller tell)
    : options_(options),
      broker_(options.endpoint.host + ":" + std::to_string(options.endpoint.port)),
      topics_(cabinet_topics(options.topic_prefix, cabinet)),
      tell_(std::move(tell)) {
    // The queue is opened before the client is made, so a failure here leaves nothing of the
    // client to undo.
    try {
        queue_ = std::make_unique<MessageQueue>(options.queue, options.queue_max);
    } catch (const QueueError& e) {
        throw InputError(std::string("--mqtt-queue ") + e.what());
    }
    take_queue_damage();

    mosquitto_lib_init();
    const std::string client_id =
        options.client_id.empty() ? "vova-host-" + topic_level(cabinet) : options.client_id;
    // A clean session: the broker keeps no state of this client between connections, so the queue
    // file is what remembers unacknowledged messages from one run to the next.
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr) {
        mosquitto_lib_cleanup();
        throw InputError("--mqtt: cannot make an MQTT client");
    }
    // The destructor does not run for a constructor that throws, so whatever fails from here on
    // has to pass through stop_client() below.
    try {
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // kWindow counts queued messages only. The "online" and "offline" status messages are
        // published beside them, so the client's own limit is set a little higher, at 36.
        mosquitto_max_inflight_messages_set(client_, kWindow + 4);
        mosquitto_reconnect_delay_set(client_, 1, 4, true);
        mosquitto_connect_callback_set(client_, on_connect);
        mosquitto_disconnect_callback_set(client_, on_disconnect);
        mosquitto_publish_callback_set(client_, on_publish);
        static const char kOffline[] = "offline";
        // The will: the broker itself publishes this retained "offline" when the connection ends
        // without a proper disconnect. It has to be set before connecting, as it travels in the
        // CONNECT packet. The size leaves out the closing null byte.
        if (mosquitto_will_set(client_, topics_.status.c_str(), sizeof kOffline - 1, kOffline, 1,
                               true) != MOSQ_ERR_SUCCESS)
            throw InputError("--mqtt-topic: \"" + topics_.status + "\" is not a topic");
        if (!options.user.empty() &&
            mosquitto_username_pw_set(client_, options.user.c_str(),
                                      options.password.empty() ? nullptr
                                                               : options.password.c_str()) !=
                MOSQ_ERR_SUCCESS)
            throw InputError("--mqtt-user: cannot be used");
        // The client has its own copy of the password by now.
        std::fill(options_.password.begin(), options_.password.end(), '\0');
        if (options.endpoint.tls) {
            const int rc = options.tls_ca.empty()
                               ? mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr,
                                                   nullptr, nullptr)
                               : mosquitto_tls_set(client_, options.tls_ca.c_str(), nullptr,
                                                   nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS)
                throw InputError("--mqtt-tls-ca " + options.tls_ca + ": " +
                                 mosquitto_strerror(rc));
        }

        // Lives to the end of the try block, and so covers both the client's thread and sender_.
        const SignalsBlocked blocked;
        const int rc = mosquitto_connect_async(client_, options.endpoint.host.c_str(),
                                               options.endpoint.port, kKeepAliveSeconds);
        // The thread is started before rc is looked at: a broker that cannot be reached is worth a
        // note, not an error, and messages queue up meanwhile.
        if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
            throw InputError("--mqtt: cannot start the MQTT client's thread");
        loop_started_ = true;
        if (rc != MOSQ_ERR_SUCCESS) {
            note("vova-host: MQTT broker " + broker_ + " not reachable (" +
                 mosquitto_strerror(rc) + "); messages are queued until it is");
        } else if (!wait_for_answer(kAnswerWait)) {
            note("vova-host: no answer yet from MQTT broker " + broker_ +
                 "; messages are queued until it answers");
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            // Code 3, server unavailable, may pass by itself, so the run goes on. The other
            // refusals end the start with an InputError.
            if (answer_ != 0 && answer_ != 3) {
                // A login refused is told as such, whichever code says it.
                const int code = answer_ == 5 && !options.user.empty() ? 4 : answer_;
                throw InputError("--mqtt " + options.url + ": the broker refused " +
                                 connack_text(code));
            }
        }
        // Set before the sender exists, so that the first reading is never the initial 0.
        last_progress_ns_ = now_ns();
        sender_ = std::thread([this] { send_loop(); });
    } catch (...) {
        stop_client();
        throw;
    }
    const std::size_t waiting = queue_->size();
    if (waiting > 0)
        note("vova-host: " + std::to_string(waiting) + " MQTT messages queued in " +
             options.queue + " from an earlier run are sent first");
    flush_notes();
}

MqttUplink::~MqttUplink() {
    {
        // stop_ is changed under the mutex so that the sender cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The sender publishes through client_, so it has to be gone before stop_client() destroys the
    // client. After finish() it is joined already and this does nothing.
    if (sender_.joinable()) sender_.join();
    stop_client();
}

void MqttUplink::stop_client() {
    if (client_ == nullptr) return;
    // The order matters: mosquitto_loop_stop() without force waits for the network thread to end,
    // which it does only after a disconnect was asked for. Once the thread is gone no callback can
    // reach this object, and the client may be destroyed. A second call finds client_ null and
    // returns.
    mosquitto_disconnect(client_);
    if (loop_started_) mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
    mosquitto_lib_cleanup();
}

bool MqttUplink::wait_for_answer(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // answer_ starts at -1 and any CONNACK code is 0 or more, so a refusal ends the wait as well.
    // False means that the time ran out.
    return changed_.wait_for(lock, limit, [this] { return answer_ >= 0; });
}

void MqttUplink::connected(int code) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refusal that is the very first answer makes no note here, as the constructor waits for
        // that answer.
        const bool first = answer_ < 0;
        answer_ = code;
        connected_ = code == 0;
        if (code == 0) {
            if (lost_) text = "vova-host: MQTT broker " + broker_ + " connected again";
            lost_ = false;
            // wake_ gets the sender out of its wait; resend_ makes it start over from the oldest
            // queued message.
            wake_ = true;
            resend_ = true;
        } else if (!first) {
            text = "vova-host: MQTT broker " + broker_ + " refused " + connack_text(code);
        }
    }
    // Published with the mutex released. No message id is kept, so the acknowledgement arrives as
    // an id that take_acknowledgements() does not know and passes over.
    if (code == 0) {
        static const char kOnline[] = "online";
        mosquitto_publish(client_, nullptr, topics_.status.c_str(), sizeof kOnline - 1, kOnline, 1,
                          true);
    }
    // note() locks mutex_ itself, which is why the text is only put together under the lock above.
    if (!text.empty()) note(text);
    changed_.notify_all();
}

void MqttUplink::disconnected(int code) {
    bool first_loss = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        // Code 0 is a disconnect this side asked for. lost_ stays set until the next good
        // connection, so an outage is noted once however many attempts fail in it.
        if (code != 0 && !lost_ && !stop_) first_loss = lost_ = true;
    }
    if (first_loss)
        note("vova-host: MQTT connection to " + broker_ + " lost; messages are queued");
    changed_.notify_all();
}

void MqttUplink::acknowledged(int mid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // offline_mid_ is -1 until finish() has published "offline"; up to then every id goes to
        // acknowledged_.
        if (mid == offline_mid_)
            offline_acknowledged_ = true;
        else
            acknowledged_.push_back(mid);
    }
    changed_.notify_all();
}

// Must not be called with mutex_ held: the mutex is not recursive.
void MqttUplink::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(text);
}

void MqttUplink::flush_notes() {
    std::vector<std::string> notes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The notes are swapped out so that tell_ runs without the lock and cannot hold up the
        // callbacks or the sender.
        notes.swap(notes_);
    }
    for (const std::string& text : notes) tell_(text);
}

// Runs on the polling thread and touches only the queue file, never the client, so a slow broker
// does not delay a round.
void MqttUplink::round_ended(const RoundEnd& end, std::vector<WriteFailure>&) {
    std::vector<NewMessage> messages;
    const CabinetTopics& topics = topics_of(end);
    const int round = end.facts.round;
    // A message is written once, with a stand-in for its "seq" that each
    // copy queued puts its own number in place of: the record and its
    // latest state share one text, and no tree is copied.
    auto body = [](Json::Value value) {
        constexpr Json::Int64 kStandIn = -4611686018427387903;  // no field of a message
        value["seq"] = kStandIn;
        auto text = std::make_shared<const std::string>(tool::to_json_line(value));
        const std::string stand_in = std::to_string(kStandIn);
        // Key and number are searched for together. A quote inside a JSON string is escaped, so
        // text within a message cannot match.
        const std::size_t at = text->find("\"seq\":" + stand_in);
        return [text, at, length = stand_in.size()](int64_t seq) {
            std::string filled = *text;
            if (at != std::string::npos)
                filled.replace(at + std::strlen("\"seq\":"), length, std::to_string(seq));
            return filled;
        };
    };
    // Records go out for a completed round only, alarm changes for any round.
    if (end.completed) {
        for (const Publication& publication : end.publications) {
            const auto record = body(record_message(publication, round));
            // Both messages share one text but get their own numbers, the record the lower. Only
            // the latest state supersedes: waiting older states may go, while every record is
            // kept.
            messages.push_back({topics.record, false, round, record, false});
            messages.push_back({topics.latest, true, round, record, true});
        }
    }
    for (const AlarmChange& change : end.alarm_changes)
        messages.push_back({topics.alarm, false, round, body(alarm_message(change, round)), false});
    if (!messages.empty()) {
        try {
            const QueueLoss dropped = queue_->push(messages, handed_out_.load());
            count_lost(dropped);
            // Told once in a run; later drops show only in the figures.
            if (dropped.any() && !queue_full_told_) {
                queue_full_told_ = true;
                note("vova-host: MQTT queue full (" + std::to_string(options_.queue_max) +
                     " messages): dropping the oldest");
            }
            take_queue_damage();
        } catch (const QueueError& e) {
            // Never queued (a full disk): lost, as dropped ones are.
            QueueLoss lost;
            for (const NewMessage& message : messages) ++lost.by_topic[message.topic];
            count_lost(lost);
            note("vova-host: " + end.cabinet->name + ": " +
                 std::to_string(messages.size()) + " MQTT messages of round " +
                 std::to_string(round) + " lost: " + e.what());
        }
        {
            // wake_ stays set while the broker is away, since send_loop() clears it only when
            // connected.
            std::lock_guard<std::mutex> lock(mutex_);
            wake_ = true;
        }
        changed_.notify_all();
    }
    flush_notes();
}

// Called on the polling thread and on the sender. The queue hands out each loss once, so whichever
// thread asks first counts it and no loss is counted twice.
void MqttUplink::take_queue_damage() {
    const std::string moved = queue_->take_moved_aside();
    if (!moved.empty()) note("vova-host: --mqtt-queue " + moved);
    const QueueLoss damaged = queue_->take_damaged();
    if (!damaged.any()) return;
    count_lost(damaged);
    note("vova-host: " + loss_text(damaged) +
         " lost, not sent: damaged (their bytes no longer match their checksum, or their queue "
         "file was damaged)");
}

void MqttUplink::count_lost(const QueueLoss& loss) {
    std::size_t counted = loss.counted();
    if (loss.uncounted) {
        dropped_uncounted_ = true;
        // With nothing in by_topic this adds 1 to dropped_ but charges no cabinet, so dropped_ can
        // exceed the sum of dropped_of() over the cabinets.
        counted = std::max<std::size_t>(counted, 1);  // how many is unknown, but not none
    }
    {
        std::lock_guard<std::mutex> lock(lost_mutex_);
        for (const auto& [topic, count] : loss.by_topic) lost_by_level_[cabinet_level(topic)] += count;
    }
    dropped_ += counted;
}

uint64_t MqttUplink::dropped_of(const std::string& cabinet) const {
    std::lock_guard<std::mutex> lock(lost_mutex_);
    // The map's keys are cut out of topics, where the cabinet's name stands in the form
    // topic_level() gives it, so the name has to be converted the same way.
    const auto found = lost_by_level_.find(topic_level(cabinet));
    return found == lost_by_level_.end() ? 0 : found->second;
}

void MqttUplink::take_acknowledgements(std::vector<int>& mids) {
    std::vector<int64_t> done;
    for (const int mid : mids) {
        const auto it = in_flight_.find(mid);
        // Unknown ids are normal: status messages, and copies handed over before in_flight_ was
        // cleared for a resend.
        if (it == in_flight_.end()) continue;
        done.push_back(it->second);
        in_flight_.erase(it);
    }
    mids.clear();
    if (done.empty()) return;
    // Any acknowledgement restarts both clocks: last_ack_ for the resend, last_progress_ns_ for
    // the stall that finish() watches.
    last_ack_ = Clock::now();
    last_progress_ns_ = now_ns();
    try {
        queue_->remove(done);
        // Counted as sent whether or not the removal succeeds, because the broker has the messages
        // either way.
        sent_ += done.size();
    } catch (const QueueError& e) {
        // Sent again by the next run: at least once still holds.
        sent_ += done.size();
        note(std::string("vova-host: ") + e.what());
    }
}

void MqttUplink::hand_over() {
    // Also keeps the subtraction below from reaching 0 or wrapping. With 30 in flight, 2 more are
    // asked for.
    if (in_flight_.size() >= kWindow) return;
    std::vector<QueuedMessage> messages;
    try {
        messages = queue_->after(handed_out_.load(), kWindow - in_flight_.size());
    } catch (const QueueError& e) {
        note(std::string("vova-host: ") + e.what());
        return;
    }
    take_queue_damage();
    // With nothing in flight the last acknowledgement may be long past. Without this, a message
    // handed over after a quiet minute would count as 30 s old at once and be sent again.
    if (in_flight_.empty()) last_ack_ = Clock::now();
    for (const QueuedMessage& message : messages) {
        int mid = 0;
        // The acknowledgement can arrive before in_flight_ holds the id. It then waits in
        // acknowledged_, which only this thread empties, after hand_over() has returned.
        const int rc = mosquitto_publish(client_, &mid, message.topic.c_str(),
                                         static_cast<int>(message.payload.size()),
                                         message.payload.data(), 1, message.retain);
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
            // Either way the client holds it and sends it once connected.
            in_flight_[mid] = message.seq;
        } else {
            // It can never be sent (e.g. too large for the broker).
            note("vova-host: MQTT message " + std::to_string(message.seq) + " dropped: " +
                 mosquitto_strerror(rc));
            queue_->remove({message.seq});
            QueueLoss lost;
            lost.by_topic[message.topic] = 1;
            count_lost(lost);
        }
        // Moves on for a refused message too, so that it is not fetched again.
        handed_out_ = message.seq;
    }
}

void MqttUplink::send_loop() {
    std::vector<int> mids;
    for (;;) {
        bool connected = false;
        bool resend = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The time limit is needed besides the signals: kResendAfter is checked only when the
            // loop goes round, and nothing signals that an acknowledgement failed to come.
            changed_.wait_for(lock, std::chrono::milliseconds(200), [this] {
                return stop_ || !acknowledged_.empty() || (wake_ && connected_);
            });
            // Acknowledgements not taken by now leave their messages in the queue, and the next
            // run repeats them.
            if (stop_) return;
            // mids is empty here, as take_acknowledgements() clears it, so the swap also empties
            // acknowledged_.
            mids.swap(acknowledged_);
            connected = connected_;
            if (connected) wake_ = false;
            if (connected && resend_) {
                resend_ = false;
                resend = true;
            }
        }
        // Done even without a connection, since acknowledgements may have come in just before it
        // was lost.
        take_acknowledgements(mids);
        if (!connected) continue;
        if (resend || (!in_flight_.empty() && Clock::now() - last_ack_ > kResendAfter)) {
            // A new connection, or the client lost them: send again from the
            // oldest queued, so that what the broker gets first is in order.
            // The client may send its own copies of the old ones too; those
            // are repeats of the same seq, as at-least-once allows.
            in_flight_.clear();
            // Numbers start above 0, so after(0) begins with the oldest message still queued.
            handed_out_ = 0;
        }
        hand_over();
    }
}

// The reference stays valid when further cabinets are added, as a std::map does not move its
// elements. Used by the polling thread only, hence no lock.
const CabinetTopics& MqttUplink::topics_of(const RoundEnd& end) {
    auto found = site_topics_.find(end.cabinet->name);
    if (found == site_topics_.end())
        found = site_topics_
                    .emplace(end.cabinet->name,
                             cabinet_topics(options_.topic_prefix, end.cabinet->name))
                    .first;
    return found->second;
}

void MqttUplink::finish() {
    {
        // While connected and the broker keeps acknowledging.
        std::unique_lock<std::mutex> lock(mutex_);
        // Otherwise the quiet time before finish() would count as a stall.
        last_progress_ns_ = now_ns();
        wake_ = true;
        changed_.notify_all();
        const auto stalled = [this] {
            return now_ns() - last_progress_ns_.load() >
                   std::chrono::duration_cast<std::chrono::nanoseconds>(kDrainStall).count();
        };
        // While away: as long as --mqtt-drain allows, for the client's own
        // reconnection (it tries again at most 4 s apart).
        const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(options_.drain_s));
        while (queue_->size() > 0) {
            if (connected_ ? stalled() : Clock::now() >= give_up) break;
            // Sleeps in short steps because removing messages from the queue signals nothing. The
            // mutex is free during the wait, so callbacks and sender go on working.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        // From here nothing more is handed over, so "offline" comes after the last queued message
        // given to the client.
        stop_ = true;
    }
    changed_.notify_all();
    if (sender_.joinable()) sender_.join();

    std::unique_lock<std::mutex> lock(mutex_);
    // "offline" is published explicitly because a proper disconnect makes the broker discard the
    // will.
    if (connected_) {
        lock.unlock();
        static const char kOffline[] = "offline";
        int mid = 0;
        const int rc = mosquitto_publish(client_, &mid, topics_.status.c_str(),
                                         sizeof kOffline - 1, kOffline, 1, true);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) {
            // Its acknowledgement may have come already.
            offline_mid_ = mid;
            // The id is known only after publishing, so an early acknowledgement went to
            // acknowledged_. The sender has ended and no longer empties that list, so it is still
            // found there.
            offline_acknowledged_ =
                std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
            changed_.wait_for(lock, kDrainStall, [this] { return offline_acknowledged_; });
        }
    }
    lock.unlock();
    const std::size_t left = queue_->size();
    if (left > 0)
        note("vova-host: " + std::to_string(left) +
             " MQTT messages not acknowledged stay queued in " + options_.queue +
             " for the next run");
    flush_notes();
}

// Each figure is read by itself, so together they need not show one single moment.
UpstreamFigures MqttUplink::figures() const {
    UpstreamFigures figures;
    figures.sent = sent_.load();
    figures.dropped = dropped_.load();
    figures.dropped_uncounted = dropped_uncounted_.load();
    figures.queued = queue_->size();
    return figures;
}

}  // namespace vh
