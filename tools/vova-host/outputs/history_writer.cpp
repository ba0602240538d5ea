/*
 * Moves history writes off the polling thread. round_ended copies records into a bounded queue and
 * hands back the losses known for that cabinet; run, on its own thread, takes one record at a
 * time, saves it through the store and puts it back in front if the database was busy. mutex_
 * guards the queue, the losses and the finishing flag, and is released during a save so that a
 * slow database does not block a round.
 */
#include "outputs/history_writer.h"

#include "stop_signal.h"

namespace vh {

namespace {

// After a stop request history_busy gives up without napping, so run pauses this long between
// tries instead.
constexpr auto kStopNap = std::chrono::milliseconds(50);

}  // namespace

// thread_ is declared last and so starts last, when the members that run uses are already built.
HistoryWriter::HistoryWriter(HistoryStore& store, Teller tell, std::size_t capacity)
    : store_(store), tell_(std::move(tell)), capacity_(capacity), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
    // After an explicit finish the thread is no longer joinable, so it is not joined twice.
    if (thread_.joinable()) finish();
}

// The caller must hold mutex_, which guards losses_.
void HistoryWriter::lost(const Waiting& record, const std::string& why) {
    losses_[record.owner].push_back(
        {&kWrites, "the record of round " + std::to_string(record.round) + " is lost: " + why});
}

void HistoryWriter::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!end.restored_at) {
            for (const StoredImage& stored : end.stored_images) {
                // With a capacity of 2 and A and B waiting, C pushes out A. The loss is booked to
                // A's owner, which may be another cabinet than the one whose round this is.
                if (waiting_.size() >= capacity_) {
                    lost(waiting_.front(), "--history " + store_.path() + ": " +
                                               std::to_string(capacity_) +
                                               " records were already waiting to be stored");
                    waiting_.pop_front();
                }
                Waiting& slot = waiting_.push_back();
                slot.owner = end.cabinet;
                slot.round = end.facts.round;
                slot.data_id = stored.data_id;
                slot.image = stored.image;  // into the slot's own buffer
            }
        }
        // Looked up after queueing, so a loss just caused to this same cabinet goes out with this
        // round.
        const auto found = losses_.find(end.cabinet);
        if (found != losses_.end()) {
            failures.insert(failures.end(), found->second.begin(), found->second.end());
            losses_.erase(found);
        }
    }
    wake_.notify_one();
}

std::size_t HistoryWriter::waiting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

std::map<const CabinetId*, std::vector<WriteFailure>> HistoryWriter::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or the writer could test the flag, miss the change and sleep
        // through the notification.
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::move(losses_);
}

void HistoryWriter::run() {
    // Since when the database is held (while records wait for it).
    bool held = false;
    auto held_since = std::chrono::steady_clock::time_point();
    // The record being stored: its buffer and the front slot's are swapped,
    // so that each keeps a record's capacity.
    Waiting record;
    Cabinet cabinet;  // whose record it is, as the history keys it
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return finishing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // finishing, and everything stored
        Waiting& front = waiting_.front();
        record.owner = front.owner;
        record.round = front.round;
        record.data_id = front.data_id;
        record.image.swap(front.image);
        waiting_.pop_front();
        lock.unlock();
        std::string why;
        bool busy = false;
        // Taken before the save, so that the time reported as held includes the first save's own
        // wait.
        const auto tried = std::chrono::steady_clock::now();
        try {
            const auto* bytes = reinterpret_cast<const unsigned char*>(record.image.data());
            const auto length = static_cast<unsigned int>(record.image.size());
            cabinet.endpoint = record.owner->endpoint;  // into its kept buffer
            cabinet.unit = record.owner->unit;
            store_.save(record.data_id, bytes, length, cabinet);
        } catch (const HistoryError& e) {
            why = e.what();
            busy = e.busy;
        }
        if (why.empty() && held) {
            const auto held_for = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - held_since);
            // Records may have arrived during the save, so the count is read afresh. With 4 still
            // queued the message says 5, counting the one just stored.
            std::size_t left = 0;
            {
                const std::lock_guard<std::mutex> counting(mutex_);
                left = waiting_.size();
            }
            tell_("vova-host: --history " + store_.path() + " is free again after " +
                  std::to_string(held_for.count()) + " s; storing the " + std::to_string(left + 1) +
                  " records that waited");
            held = false;
        }
        if (busy && !held) {
            held = true;
            held_since = tried;
            tell_("vova-host: " + why + "; the records wait for it (at most " +
                  std::to_string(capacity_) + "), polling goes on");
        }
        lock.lock();
        if (!busy) {
            if (!why.empty()) lost(record, why);
            continue;
        }
        // Reached after a busy failure alone, so on finishing the queue is still stored record by
        // record until one meets a held database.
        if (finishing_) {
            // The run has ended and the database is still held: what waits
            // is given up.
            lost(record, why);
            for (std::size_t i = 0; i < waiting_.size(); ++i) lost(waiting_[i], why);
            waiting_.clear();
            return;
        }
        // Back to the front rather than the end, so that rows keep the order in which the records
        // came.
        Waiting& again = waiting_.push_front();  // first again, once the database is free
        again.owner = record.owner;
        again.round = record.round;
        again.data_id = record.data_id;
        again.image.swap(record.image);
        if (tool::stop_requested())  // the store no longer waits: neither does it spin
            wake_.wait_for(lock, kStopNap, [this] { return finishing_; });
    }
}

}  // namespace vh
