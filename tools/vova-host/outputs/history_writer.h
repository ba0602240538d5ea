#pragma once
// The history written on a thread of its own. Polling hands each round's
// records over and goes on at once; the writer stores them in turn. A
// database that another program holds delays the history alone, never a
// line: the records wait in memory, up to `capacity` of them, and are
// stored once the database is free. While they wait, what holds them is
// told once when the wait begins and once when it ends.
//
// A record is lost only when `capacity` records already wait (the oldest is
// dropped for the new one) or when the run ends with the database still
// held; a record the database refuses for another reason (a full disk) is
// lost too. Each loss is a failed history write of the cabinet whose record
// it was, handed back with that cabinet's next round (or by finish()), and
// changes the run's exit status as any failed write does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outputs/history_store.h"
#include "round/kept_ring.h"
#include "round/round_output.h"

namespace vh {

class HistoryWriter : public RoundOutput {
public:
    static constexpr std::size_t kCapacity = 256;  // about 1.4 MB of records

    // `tell` is called from the writer's thread (it takes the lock the
    // console needs itself).
    HistoryWriter(HistoryStore& store, Teller tell, std::size_t capacity = kCapacity);
    ~HistoryWriter() override;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    static constexpr const WriteKind& kWrites = HistoryStore::kWrites;
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

    // Stores what waits and ends the thread: a database still held gives
    // up at once when the run was stopped by a signal, else after the
    // store's busy timeout. The losses not yet handed back, by cabinet.
    std::map<const CabinetId*, std::vector<WriteFailure>> finish();

    // The records handed over and not yet taken to be stored.
    std::size_t waiting() const;

private:
    struct Waiting {
        const CabinetId* owner = nullptr;
        int round = 0;
        uint32_t data_id = 0;
        std::string image;
    };

    void run();
    void lost(const Waiting& record, const std::string& why);

    HistoryStore& store_;
    Teller tell_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Its slots are kept: a record handed over is copied into one, and the
    // writer swaps it out for the buffer of the record it stored before, so
    // that once warm no round allocates to hand its records over.
    KeptRing<Waiting> waiting_;
    std::map<const CabinetId*, std::vector<WriteFailure>> losses_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace vh
