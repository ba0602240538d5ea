/*
 * Joins the run's cabinets into one site: each cabinet's polling thread updates its own LiveState,
 * and the overview and metrics are put together from those states on request. The site's mutex
 * guards the list and what the cabinets share: the update hook, the client count and the MQTT
 * figures. Hook and count may be set before or after a cabinet is added, but show_upstream reaches
 * only the cabinets already there.
 */
#include "live/live_site.h"

#include <algorithm>

#include <json/value.h>

#include "json_file.h"

namespace vh {

LiveState& LiveSite::add(const std::string& name, std::chrono::milliseconds interval) {
    auto state = std::make_unique<LiveState>();
    state->set_cabinet(name);
    state->set_interval(interval);
    // Name and interval are set before this lock, while no other thread can reach the new state.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Still empty if no hook has been set; the state then stores null and its rounds notify
    // nobody.
    state->on_update(notify_);
    state->set_clients(clients_);
    cabinets_.push_back(std::move(state));
    // The budget shared anew: no trend has taken its room before the
    // cabinets' first rounds.
    for (const auto& cabinet : cabinets_) cabinet->set_trend_budget(kTrendBudget / cabinets_.size());
    return *cabinets_.back();
}

void LiveSite::show_upstream(std::function<UpstreamFigures()> figures) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cabinets_.size() == 1) {
        cabinets_.front()->show_upstream(std::move(figures));
        return;
    }
    upstream_ = std::make_shared<UpstreamShown>();
    // All cabinets write to the same UpstreamShown, so it holds the figures read at the latest
    // round's end of any of them.
    for (const auto& cabinet : cabinets_) cabinet->follow_upstream(figures, upstream_);
}

std::vector<LiveState*> LiveSite::cabinets() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The pointers outlive the lock because cabinets are never removed, so callers can do slow
    // work without holding it.
    std::vector<LiveState*> all;
    for (const auto& state : cabinets_) all.push_back(state.get());
    return all;
}

std::vector<std::string> LiveSite::names() const {
    std::vector<std::string> all;
    for (const LiveState* state : cabinets()) all.push_back(state->cabinet());
    return all;
}

std::string LiveSite::overview_json() const {
    Json::Value overview(Json::objectValue);
    Json::Value& cards = overview["cabinets"] = Json::Value(Json::arrayValue);
    Json::Value alarms(Json::arrayValue);
    for (const LiveState* state : cabinets()) cards.append(state->summary(alarms));
    std::vector<Json::Value> sorted(alarms.begin(), alarms.end());
    // Stable, so alarms that began in the same millisecond keep the cabinets' order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json::Value& a, const Json::Value& b) {
        return a["since_ms"].asInt64() > b["since_ms"].asInt64();
    });
    Json::Value& list = overview["alarms"] = Json::Value(Json::arrayValue);
    for (Json::Value& alarm : sorted) list.append(std::move(alarm));
    std::shared_ptr<UpstreamShown> upstream;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        upstream = upstream_;
    }
    // Null in a run of one cabinet, whose own state carries the counters, so "extra" is left out.
    if (upstream) overview["extra"] = LiveState::extras_json(upstream->counters());
    return tool::to_exact_json_line(overview);
}

std::string LiveSite::metrics_text(bool feed_outs) const {
    MetricFamilies families;
    const std::vector<LiveState*> all = cabinets();
    for (const LiveState* state : all) state->add_metrics(families, feed_outs);
    // The run's own figures once, without a cabinet: the pages following
    // are the site's, and so is the MQTT uplink that one cabinet shows.
    std::size_t clients = 0;
    std::shared_ptr<UpstreamShown> upstream;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        clients = clients_;
        upstream = upstream_;
    }
    for (const LiveState* state : all) state->add_site_metrics(families);
    if (upstream) LiveState::add_run_counters(families, upstream->counters());
    LiveState::add_clients_metric(families, clients);
    return families.text();
}

void LiveSite::on_update(std::function<void()> notify) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notify_ = notify;
    for (const auto& state : cabinets_) state->on_update(notify_);
}

void LiveSite::set_clients(std::size_t clients) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clients_ = clients;
    for (const auto& state : cabinets_) state->set_clients(clients);
}

}  // namespace vh
