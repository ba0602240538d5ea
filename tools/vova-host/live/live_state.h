#pragma once
// What the live page shows, kept for the web server: the latest record, the
// link's counters, the alarms on and those that ended lately, and the last
// hour of the currents. The polling thread updates it at the end of each
// round (it is one of the round's outputs): it builds an immutable snapshot
// of everything shown and publishes it by swapping one shared pointer under
// a lock held for the swap only. Readers on other threads take the pointer
// and build their answers from the snapshot outside any lock, so polling
// never waits on a reader, however large the answer.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "live/trend_window.h"
#include "round/kept_ring.h"
#include "round/kept_snapshots.h"
#include "round/signal_names.h"
#include "round/round_output.h"
#include "round/upstream_figures.h"
#include "round/write_tally.h"

namespace vh {

// A figure that another part of vova-host adds to the live page and to
// /metrics, for example an upstream link's messages sent, queued and
// dropped:
//
//     live.add_counter_source([&link] {
//         return std::vector<ExtraCounter>{
//             {"mqtt_messages_sent", "MQTT messages sent", double(link.sent()), true},
//             {"mqtt_messages_queued", "MQTT messages queued", double(link.queued()), false}};
//     });
//
// The source is called on the web server's thread each time it builds a
// page update or answers /metrics, so it must be safe to call from any
// thread and return at once (read atomics, or copy under a short lock).
struct ExtraCounter {
    std::string name;   // [a-z_][a-z0-9_]*; the metric is "vova_" + name (+ "_total")
    std::string label;  // for people, also the metric's HELP text
    double value = 0;
    bool counter = true;  // a count that only grows; false: a gauge
    // A figure of the whole run (the MQTT uplink's), not of the cabinet: in
    // /metrics without the cabinet label, so one cabinet's source only
    // gives it.
    bool site_wide = false;
};
using CounterSource = std::function<std::vector<ExtraCounter>()>;

// Prometheus text gathered family by family, so that the samples of several
// cabinets share one HELP and TYPE: a family keeps the place where it first
// came.
class MetricFamilies {
public:
    // One sample line ("name{labels} value") of the family `name`.
    void add(const std::string& name, const std::string& help, bool counter, std::string line);
    // The family `name`'s sample lines so far, to append whole lines to
    // ("name{labels} value\n"): for a series of many samples, looked up once.
    std::string& samples(std::string_view name, std::string_view help, bool counter);
    std::string text() const;

private:
    struct Family {
        std::string name;
        std::string help;
        bool counter = false;
        std::string samples;
    };
    std::vector<Family> families_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// The MQTT figures as the latest round's end found them: written on a
// polling thread, read on the page's server thread, and kept alive by
// whichever ends last.
class UpstreamShown {
public:
    void set(const UpstreamFigures& figures);
    UpstreamFigures get() const;
    // The figures as the page and /metrics show them: counters of the whole
    // run (ExtraCounter::site_wide), never of a cabinet.
    std::vector<ExtraCounter> counters() const;

private:
    mutable std::mutex mutex_;
    UpstreamFigures figures_;
};

class LiveState : public RoundOutput {
public:
    using Clock = std::chrono::system_clock;

    // How many alarms that ended are kept, and for how long.
    static constexpr std::size_t kEndedKept = 50;
    static constexpr std::chrono::minutes kKeptFor{60};
    // The trend keeps every round's currents for kKeptFor when rounds come
    // a second or more apart; faster rounds are thinned by their count (every
    // second one at 0.5 s), never by the time measured between them, so
    // timing jitter drops no sample.
    static constexpr std::chrono::seconds kTrendSpacing{1};
    // A cabinet is up while its last round published a record and that
    // record is at most kStaleIntervals intervals old, and at least
    // kStaleAtLeast: a round held up by a retry or by a neighbour's
    // timeouts on a shared line does not take a fast cabinet down. Down,
    // its readings are stale: the page marks them with their age and
    // /metrics leaves them out. A record restored from history is stale
    // until a round of the run publishes one.
    static constexpr int kStaleIntervals = 3;
    static constexpr std::chrono::seconds kStaleAtLeast{10};

    explicit LiveState(std::function<Clock::time_point()> now = &Clock::now);

    // The cabinet's name: the `cabinet` label of every metric.
    void set_cabinet(std::string name);
    // The time asked between rounds (--interval); 1 s unless told. Sets
    // the trend's thinning and when the readings go stale.
    void set_interval(std::chrono::milliseconds interval);
    // The bytes the trend may take (every sample of the hour unless told):
    // see TrendWindow. For start-up: what the trend held goes.
    void set_trend_budget(std::size_t bytes);

    // Writes nothing that can fail: `failures` stays as it is.
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    // Throws std::invalid_argument for a source whose names break the rule above
    // (checked when first called).
    void add_counter_source(CounterSource source);
    // The MQTT messages sent, queued and dropped, on the page and in
    // /metrics: `figures` is called on the polling thread at each round's
    // end, and what it gave is shown until the next. For the run's one
    // cabinet; a site shows them once (LiveSite::show_upstream).
    void show_upstream(std::function<UpstreamFigures()> figures);
    // `figures` read into `shown` at each round's end, on the polling
    // thread, for whoever shows them.
    void follow_upstream(std::function<UpstreamFigures()> figures, std::shared_ptr<UpstreamShown> shown);
    // What the cabinet's outputs could not write, on its card and in
    // /metrics (vova_failed_writes_total by output): `losses` is called on
    // the polling thread at each round's end, after the outputs before the
    // page wrote it, and what it gave is shown until the next.
    // `losses` fills in what it is given (its room kept from round to round).
    void show_losses(std::function<void(OutputLosses&)> losses);
    // Called on the polling thread after every update; must not block.
    void on_update(std::function<void()> notify);
    // The web server tells how many pages follow the updates.
    void set_clients(std::size_t clients);

    // Everything the page shows, as one JSON line.
    std::string view_json() const;
    // The latest record exactly as `vova-host decode` prints it, and the
    // round that published it; nothing before the first record.
    std::optional<std::string> record_json(int* round = nullptr) const;
    // {"round":N,"on":[...],"ended":[...]}: as of round N, the alarms on
    // (newest first) with key, id, text and since when, and those that
    // ended lately (newest first).
    std::string alarms_json() const;
    // The last hour of the named currents (unknown names are left out):
    // {"t":[seconds since the epoch...],"series":{"name":[values...]}}; when
    // older samples are folded into buckets (a trend budget too small for
    // the hour), a bucket's point is its mean, and "min" and "max" give
    // each series' least and greatest value at every point.
    std::string trend_json(const std::vector<std::string>& names) const;
    // The names a trend can show: the incoming currents, then the 144
    // feed-out positions by branch name.
    static const std::vector<std::string>& trend_names();
    // The Prometheus text exposition of the counters and the readings, and
    // of the run's own figures (add_site_metrics).
    std::string metrics_text() const;
    // The cabinet's figures, each labelled with its name, added to families
    // that other cabinets' samples share; the feed-out positions' series
    // (two a position) only when `feed_outs`.
    void add_metrics(MetricFamilies& families, bool feed_outs = true) const;
    // The figures of the whole run, without a cabinet label, each added
    // once for a site: the site-wide counters of this cabinet's sources, and
    // the live pages following.
    void add_site_metrics(MetricFamilies& families) const;
    static void add_clients_metric(MetricFamilies& families, std::size_t clients);
    // Figures from counter sources as the page lists them ("extra").
    static Json::Value extras_json(const std::vector<ExtraCounter>& extras);
    // Figures of the whole run, without a cabinet label.
    static void add_run_counters(MetricFamilies& families, const std::vector<ExtraCounter>& counters);
    // The cabinet's name as published (safe from any thread).
    std::string cabinet() const;
    // What the site's overview shows of the cabinet: its state, last round,
    // record, alarms on and link faults; `alarms` gets the alarms on, each
    // with the cabinet's name.
    Json::Value summary(Json::Value& alarms) const;

private:
    struct Alarm {
        // Its key, id and text: the run's one copy (signal_names.h), or the
        // alarm's own when the run keeps no more names.
        const SignalNames* names = nullptr;
        std::shared_ptr<const SignalNames> own;
        int64_t since_ms = 0;
        int since_round = 0;
        int64_t ended_ms = 0;  // 0 while on
        int ended_round = 0;

        const std::string& key() const { return names->key; }
        const std::string& id() const { return names->id; }
        const std::string& text() const { return names->text; }
    };
    // What a round published, never changed after: readers share it.
    struct Snapshot;
    // Whether a snapshot's cabinet is up now, and its record's age.
    struct Freshness {
        const char* state;  // "waiting" (no round of the run yet), "ok", "failing", "stale"
        bool up;
        int64_t record_age_ms;  // 0 without a record
    };
    Freshness freshness(const Snapshot& s) const;
    static void add_freshness(Json::Value& out, const Snapshot& s, const Freshness& f);
    // The last round's number, outcome and time, and the record's freshness.
    void add_last_round(Json::Value& out, const Snapshot& s) const;

    std::shared_ptr<const Snapshot> snapshot() const;
    static Json::Value alarms_value(const KeptList<Alarm>& on, const KeptList<Alarm>& ended);
    std::vector<ExtraCounter> extra_counters() const;
    int64_t now_ms() const;
    void prune(int64_t now_ms);

    std::function<Clock::time_point()> now_;
    // Held for a pointer's swap or copy only.
    mutable std::mutex published_mutex_;
    std::shared_ptr<const Snapshot> published_;
    // The hooks, set at start-up; held to copy them.
    mutable std::mutex hooks_mutex_;
    // Shared rather than copied: a round takes it without allocating.
    std::shared_ptr<const std::function<void()>> notify_;
    std::vector<CounterSource> sources_;
    std::atomic<std::size_t> clients_{0};
    std::function<UpstreamFigures()> upstream_;  // the polling thread's only
    std::function<void(OutputLosses&)> losses_;  // the polling thread's only
    std::shared_ptr<UpstreamShown> upstream_shown_;

    // The polling thread's own, copied into each snapshot.
    std::string cabinet_ = "cabinet";
    int trend_step_ = 1;          // keep every trend_step_-th record
    int64_t stale_after_ms_ = std::chrono::milliseconds(kStaleAtLeast).count();
    int records_since_kept_ = 0;  // records since the last kept sample
    bool trend_started_ = false;
    std::string image_;  // the latest record; empty before the first
    int record_round_ = 0;
    int64_t record_at_ms_ = 0;
    unsigned long rounds_ = 0;
    unsigned long failed_rounds_ = 0;
    // The alarms on, by key, and those ended, newest first: slots kept from
    // round to round, so that an alarm beginning or ending allocates
    // nothing once as many have been kept as will be.
    KeptList<Alarm> on_;
    KeptRing<Alarm> ended_;
    // The alarm on under `key`: its place in on_, and whether it is there
    // (else where it would go).
    std::pair<std::size_t, bool> find_on(const std::string& key) const;
    // The slot of the alarm on under `key`, made at its place if need be,
    // named by these.
    Alarm& put_on(const std::string& key, const std::string& id, const std::string& text);
    void take_off(std::size_t place);
    KeptSnapshots<Snapshot> snapshots_;
    // An alarm slot named by these: a slot already so named is left, so an
    // alarm beginning or ending allocates nothing.
    static void name_alarm(Alarm& alarm, const std::string& key, const std::string& id,
                           const std::string& text);
    std::vector<float> sample_;  // the latest record's trend values, room kept
    // Read by the server's threads under its own lock.
    TrendWindow trend_;
};

}  // namespace vh
