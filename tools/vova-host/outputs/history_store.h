#pragma once
// Device history in an SQLite database: every record a device asks the
// host to store, with the cabinet it came from, oldest first. At start-up
// the host hands the newest record of the same cabinet back to the device,
// as it restores its cache.
//
// Table history(id INTEGER PRIMARY KEY, data_id INTEGER, endpoint TEXT,
// unit INTEGER, saved_at TEXT (UTC, ISO 8601), record BLOB). A cabinet is
// its data id, its endpoint ("HOST:PORT", the serial device, or
// "simulated") and its unit. A database of the older table without
// endpoint and unit is brought up to date on opening; its rows are kept,
// with an empty endpoint and unit 0, and are no cabinet's to restore.
//
// The database is locked for the run (output_lock.h, DB.lock beside it). A
// store that finds the database busy (another program holding it) waits
// for it up to the busy timeout, then fails; a failed store leaves nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/output_lock.h"
#include "round/round_output.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vh {

struct HistoryError : std::runtime_error {
    explicit HistoryError(const std::string& what, bool held = false)
        : std::runtime_error(what), busy(held) {}
    // Another program held the database longer than the busy timeout: a
    // fault that passes by itself.
    bool busy;
};

// --history and --history-keep, or a site file's history and history-keep.
struct HistorySettings {
    std::string path;         // empty: no history
    unsigned long keep = 0;   // rows kept per cabinet; 0: all
};

struct Cabinet {
    std::string endpoint;
    int unit = 0;
};

struct StoredRecord {
    std::string image;
    std::string saved_at;
};

// One of the round's outputs: every record the device asked to store in a
// round, whether or not the round completed; nothing of the record restored
// at start-up, which is no new reading.
class HistoryStore : public RoundOutput {
public:
    // Opens or creates the database, keeping at most `keep` rows per cabinet
    // (0: all); throws HistoryError, or tool::InputError when another run
    // holds it.
    HistoryStore(const std::string& path, unsigned long keep = 0,
                 std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(2000));
    ~HistoryStore() override;
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores a record of `cabinet`; throws HistoryError when it cannot be.
    void save(uint32_t data_id, const unsigned char* data, unsigned int length,
              const Cabinet& cabinet);
    // The newest record of `cabinet` under `data_id`.
    std::optional<StoredRecord> newest(uint32_t data_id, const Cabinet& cabinet);
    const std::string& path() const { return path_; }

    static constexpr WriteKind kWrites{"history", "history rows"};
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

private:
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3_stmt* prepare(const char* sql);
    void execute(const char* sql, const char* what);
    void bring_up_to_date();
    void release();

    std::string path_;
    std::optional<OutputLock> lock_;
    unsigned long keep_;
    std::chrono::milliseconds busy_timeout_;
    std::chrono::steady_clock::time_point busy_since_{};
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* prune_ = nullptr;
    sqlite3_stmt* newest_ = nullptr;

    friend int history_busy(void*, int);
};

}  // namespace vh
