#pragma once
// The live page's cabinets: one LiveState for each cabinet of the run, in
// the site's order, and what the page's server asks of them together (the
// overview, every cabinet's metrics). Cabinets are added at start-up, while
// the server may already answer; each keeps its own trend window, and the
// windows share kTrendBudget: a site of up to 11 cabinets keeps every
// sample of the hour, a larger one folds older samples into buckets (see
// TrendWindow).

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/live_state.h"

namespace vh {

class LiveSite {
public:
    static constexpr std::size_t kTrendBudget = std::size_t(32) << 20;

    // A cabinet's state, named and told its interval; stays where it is for
    // the run.
    LiveState& add(const std::string& name, std::chrono::milliseconds interval);

    // The cabinets as they are now, in the order they were added.
    std::vector<LiveState*> cabinets() const;
    std::vector<std::string> names() const;

    // {"cabinets":[card...],"alarms":[alarm...]}: each cabinet's card (see
    // LiveState::summary) and the alarms on at every cabinet, newest first.
    std::string overview_json() const;
    // Every cabinet's metrics, family by family; without the feed-out
    // positions' series when `feed_outs` is false.
    std::string metrics_text(bool feed_outs = true) const;

    // The MQTT messages sent, queued and dropped, once for the run: on the
    // one cabinet's page, or, in a site of several, on the overview
    // ("extra") and in /metrics without a cabinet, never as one cabinet's.
    // Read at each round's end of any cabinet, on its polling thread; after
    // every cabinet is added.
    void show_upstream(std::function<UpstreamFigures()> figures);

    // Called on a polling thread after any cabinet's update; must not block.
    void on_update(std::function<void()> notify);
    void set_clients(std::size_t clients);

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<LiveState>> cabinets_;
    std::function<void()> notify_;
    std::size_t clients_ = 0;
    std::shared_ptr<UpstreamShown> upstream_;  // a site of several: its own
};

}  // namespace vh
