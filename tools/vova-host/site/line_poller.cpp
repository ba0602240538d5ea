#include "site/line_poller.h"

#include <algorithm>

#include "line/round_runner.h"
#include "service_notify.h"
#include "stop_signal.h"
#include "whole_lines.h"

namespace vh {

namespace {

using Clock = PolledCabinet::Clock;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

LinkCounters minus(const LinkCounters& a, const LinkCounters& b) {
    return {a.reads - b.reads, a.failed_reads - b.failed_reads, a.retries - b.retries,
            a.reconnects - b.reconnects};
}

void add(LinkCounters& a, const LinkCounters& b) {
    a.reads += b.reads;
    a.failed_reads += b.failed_reads;
    a.retries += b.retries;
    a.reconnects += b.reconnects;
}

}  // namespace

LinePoller::LinePoller(std::string name, ModbusLink& link, std::vector<PolledCabinet*> cabinets,
                       PollRules rules, std::mutex& outputs, ConsoleReport& console)
    : name_(std::move(name)),
      link_(link),
      cabinets_(std::move(cabinets)),
      rules_(rules),
      outputs_(outputs),
      console_(console) {}

void LinePoller::problem(const std::string& text) {
    const std::lock_guard<std::mutex> lock(outputs_);
    console_.problem(text);
}

PolledCabinet* LinePoller::next_due() {
    PolledCabinet* next = nullptr;
    const std::size_t n = cabinets_.size();
    for (std::size_t k = 1; k <= n; ++k) {  // from the one after the last polled
        const std::size_t i = (last_ + k) % n;
        PolledCabinet* c = cabinets_[i];
        if (c->done) continue;
        if (next == nullptr || c->due < next->due) {
            next = c;
        }
    }
    return next;
}

// The share of the line's time the answering cabinets ask for: each one's
// last answered round against its interval; above 1 the line cannot give it.
bool LinePoller::answering_cabinets_overload() const {
    double asked = 0;
    for (const PolledCabinet* c : cabinets_)
        if (!c->done && c->interval_s > 0)
            asked += c->answered_in.count() / c->interval_s;
    return asked > 1.0;
}

void LinePoller::run() {
    const auto start = Clock::now();
    for (PolledCabinet* c : cabinets_) c->due = start;
    const auto slice = notifier_ != nullptr ? notifier_->longest_wait(std::chrono::hours(1))
                                            : Clock::duration(std::chrono::hours(1));
    while (!tool::stop_requested()) {
        PolledCabinet* cabinet = next_due();
        if (cabinet == nullptr) break;
        const auto now = Clock::now();
        if (cabinet->due > now) {
            tool::sleep_unless_stopped(std::min(slice, cabinet->due - now));
            if (notifier_ != nullptr) notifier_->came_round(thread_);
            continue;
        }
        if (!behind_told_ && cabinets_.size() > 1 && cabinet->interval_s > 0 &&
            now - cabinet->due > seconds(cabinet->interval_s) && answering_cabinets_overload()) {
            behind_told_ = true;
            problem("vova-host: line " + name_ +
                    " cannot poll each cabinet as often as its interval asks; polling back to "
                    "back, the longest waiting first");
        }
        last_ = static_cast<std::size_t>(
            std::find(cabinets_.begin(), cabinets_.end(), cabinet) - cabinets_.begin());
        poll(*cabinet);
        if (notifier_ != nullptr) notifier_->came_round(thread_);
        if (lost_) break;
    }
    if (notifier_ != nullptr) notifier_->thread_ended(thread_);
}

void LinePoller::poll(PolledCabinet& c) {
    link_.set_unit(c.id.unit);
    const LinkCounters before = link_.counters();
    const auto settled_before = link_.settling();
    c.calls->begin_round();
    const auto started = Clock::now();
    // The plugin's own console lines of the round, told under its cabinet.
    const tool::LineTag tag(c.id.named ? c.id.name + ": " : std::string());
    RoundResult& result = c.result;
    run_round(*c.device, link_, result);
    if (result.stopped) return;  // cut short by a stop: neither done nor failed
    LinkCounters counted = c.link;  // set under the lock, below
    add(counted, minus(link_.counters(), before));
    RoundFacts facts;
    facts.round = ++c.round;
    facts.reads = result.reads;
    facts.took = Clock::now() - started;
    // The quiet owed to the exchange before (another unit's that timed
    // out) is that one's cost, not this cabinet's.
    c.answered_in = result.failure.empty()
                        ? std::chrono::duration<double>(facts.took) -
                              std::chrono::duration<double>(link_.settling() - settled_before)
                        : std::chrono::duration<double>::zero();
    RoundEnd& end = c.calls->end_round(facts, result.failure, counted);
    end.cabinet = &c.id;
    end.failure_ends_run = !result.failure.empty() && link_.hopeless();
    end.reads.swap(result.answers);  // each keeps its slots for later rounds
    OutputFanout::Outcome outcome;
    {
        // The figures too, so that a hang-up on another line reads them whole.
        const std::lock_guard<std::mutex> lock(outputs_);
        outcome = c.fanout->round_ended(end);
        c.link = counted;
        ++c.attempted;
        if (!outcome.completed) ++c.failed;
        if (outcome.completed) c.times.add(facts.took);
        c.failed_in_a_row =
            outcome.completed && !outcome.writes_failed ? 0 : c.failed_in_a_row + 1;
        if (on_hang_up_ && tool::reopen_requested()) on_hang_up_();
    }

    const auto now = Clock::now();
    if (end.failure_ends_run) {
        problem(c.id.named ? "vova-host: line " + name_ + ": " + link_.last_error() +
                              "; retrying cannot mend this: its cabinets are polled no more"
                        : "vova-host: " + link_.last_error() + "; retrying cannot mend this");
        lost_ = true;
        for (PolledCabinet* other : cabinets_) {
            other->gave_up = true;
            other->done = true;
        }
        return;
    }
    if (rules_.max_failures != 0 && c.failed_in_a_row >= rules_.max_failures) {
        problem("vova-host: " + (c.id.named ? c.id.name + ": " : std::string()) +
                std::to_string(c.failed_in_a_row) + " rounds in a row failed; giving " +
                (c.id.named ? "it " : "") + "up (--max-failures " +
                std::to_string(rules_.max_failures) + ")");
        c.gave_up = true;
        c.done = true;
    }
    if (rules_.rounds != 0 && c.attempted >= rules_.rounds) c.done = true;
    if (c.done) return;
    const auto interval = seconds(c.interval_s);
    if (outcome.completed || cabinets_.size() == 1) {
        if (interval.count() <= 0) {
            c.due = now;
        } else {
            // On its beat: a round that started late (the line busy with
            // another cabinet) is followed by the next one when due, at once
            // if that time has passed; beats missed beyond that are skipped.
            c.due += interval;
            while (c.due + interval <= now) c.due += interval;
        }
    } else {
        const auto base = std::max<Clock::duration>(interval, link_.timeout());
        const unsigned long doubling = std::min<unsigned long>(c.failed_in_a_row - 1, 3);
        c.due = now + base * (1L << doubling);
    }
}

}  // namespace vh
