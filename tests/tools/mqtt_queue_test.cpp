// The upstream queue file in process, on a real SQLite file: order, the
// bound, the newest-record message that replaces its predecessor, what a
// second run finds, a file held by another vova-host; and the broker URL
// and topic level rules.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "json_file.h"
#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_queue.h"
#include "temp_dir.h"

namespace {

using tooltest::TempDir;
using vh::MessageQueue;
using vh::NewMessage;
using vh::QueuedMessage;

NewMessage message(const std::string& topic, int round, bool supersedes = false) {
    return {topic, supersedes, round,
            [topic, round](int64_t seq) {
                return topic + " " + std::to_string(round) + " #" + std::to_string(seq);
            },
            supersedes};
}

std::vector<std::string> payloads(const std::vector<QueuedMessage>& messages) {
    std::vector<std::string> texts;
    for (const QueuedMessage& m : messages) texts.push_back(m.payload);
    return texts;
}

// Messages come back oldest first with their fields, numbered in the order
// queued; only acknowledged ones leave; a handed-out cursor skips the rest.
TEST(MqttQueue, OldestFirstAndRemovedOnlyWhenAcknowledged) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 100);
    EXPECT_EQ(queue.push({message("r", 1), message("a", 1), message("r", 2)}, 0), 0u);
    auto all = queue.after(0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(payloads(all), (std::vector<std::string>{"r 1 #1", "a 1 #2", "r 2 #3"}));
    EXPECT_EQ(all[1].topic, "a");
    EXPECT_EQ(all[2].round, 2);
    EXPECT_FALSE(all[0].retain);
    EXPECT_EQ(payloads(queue.after(1, 1)), (std::vector<std::string>{"a 1 #2"}));

    queue.remove({2, 99});
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 1 #1", "r 2 #3"}));
}

// Beyond the bound the oldest go first, counted, whether or not they were
// handed out already.
TEST(MqttQueue, BoundDropsTheOldest) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 3);
    EXPECT_EQ(queue.push({message("r", 1), message("r", 2)}, 0), 0u);
    EXPECT_EQ(queue.push({message("r", 3), message("r", 4), message("r", 5)}, 1), 2u);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(payloads(queue.after(0, 10)),
              (std::vector<std::string>{"r 3 #3", "r 4 #4", "r 5 #5"}));
}

// A newest-record message replaces an older one not yet handed out; one
// already handed out stays until it is acknowledged.
TEST(MqttQueue, NewestRecordReplacesOnlyWhatWasNotHandedOut) {
    TempDir dir;
    MessageQueue queue(dir / "q.sqlite", 100);
    queue.push({message("r", 1), message("latest", 1, true)}, 0);
    queue.push({message("r", 2), message("latest", 2, true)}, 2);  // #2 handed out
    queue.push({message("r", 3), message("latest", 3, true)}, 2);
    EXPECT_EQ(payloads(queue.after(0, 10)),
              (std::vector<std::string>{"r 1 #1", "latest 1 #2", "r 2 #3", "r 3 #5",
                                        "latest 3 #6"}));
    EXPECT_TRUE(queue.after(5, 1).front().retain);
}

// A second run finds what the first left and numbers on from the highest
// number ever given, even when the newest messages were removed.
TEST(MqttQueue, NextRunContinuesTheNumbering) {
    TempDir dir;
    {
        MessageQueue queue(dir / "q.sqlite", 100);
        queue.push({message("r", 1), message("r", 2), message("r", 3)}, 0);
        queue.remove({2, 3});
    }
    MessageQueue queue(dir / "q.sqlite", 100);
    EXPECT_EQ(queue.size(), 1u);
    queue.push({message("r", 1)}, 0);
    EXPECT_EQ(payloads(queue.after(0, 10)), (std::vector<std::string>{"r 1 #1", "r 1 #4"}));
}

// Two vova-hosts on one queue would interleave their messages: the second
// is refused with a line naming the file; a file that is not a database too.
TEST(MqttQueue, FileInUseOrNotADatabaseIsRefused) {
    TempDir dir;
    MessageQueue first(dir / "q.sqlite", 100);
    first.push({message("r", 1)}, 0);
    try {
        MessageQueue second(dir / "q.sqlite", 100);
        ADD_FAILURE() << "a queue in use was opened again";
    } catch (const vh::QueueError& e) {
        EXPECT_EQ(std::string(e.what()), dir / "q.sqlite" + ": in use by another vova-host");
    }
    std::ofstream(dir / "text") << "not a database, just some text long enough to be read\n";
    EXPECT_THROW(MessageQueue(dir / "text", 100), vh::QueueError);
}

// Broker URLs: scheme, host (IPv6 in brackets) and port; the port left 0
// when not given (the default depends on TLS); anything else refused.
TEST(MqttOptions, BrokerUrls) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        bool tls;
    };
    const Case good[] = {
        {"mqtt://broker.example", "broker.example", 0, false},
        {"mqtt://10.0.0.2:1884", "10.0.0.2", 1884, false},
        {"mqtts://broker.example:8884/", "broker.example", 8884, true},
        {"mqtt://[::1]:1883", "::1", 1883, false},
        {"mqtts://[fe80::1]", "fe80::1", 0, true},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.url);
        const vh::MqttEndpoint endpoint = vh::mqtt_endpoint(c.url);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_EQ(endpoint.tls, c.tls);
    }
    for (const char* bad : {"broker:1883", "http://broker", "mqtt://", "mqtt://:1883",
                            "mqtt://broker:", "mqtt://broker:0", "mqtt://broker:65536",
                            "mqtt://broker:12x", "mqtt://[::1", "mqtt://user@broker",
                            "mqtt://broker/topic"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vh::mqtt_endpoint(bad), tool::InputError);
    }
}

// A name becomes one topic level: no separators, wildcards or control
// characters, never empty.
TEST(MqttOptions, TopicLevel) {
    EXPECT_EQ(vh::topic_level("cab/1+#"), "cab_1__");
    EXPECT_EQ(vh::topic_level(std::string("a\0b\nc", 5)), "a_b_c");
    EXPECT_EQ(vh::topic_level("10.0.0.5-502-1"), "10.0.0.5-502-1");
    EXPECT_EQ(vh::topic_level(""), "_");
}

}  // namespace
