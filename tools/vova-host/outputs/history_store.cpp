/*
 * Keeps device records in an SQLite table and reads back the newest one for a data id, endpoint
 * and unit. Opening takes the lock file, opens the database, sets the busy handler, updates the
 * schema and prepares three reusable statements, in that order. round_ended passes a round's
 * images to save, which inserts and, with a row limit, prunes in the same transaction. SQLite
 * errors become a HistoryError in fail, which reads them from the connection.
 */
#include "outputs/history_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <thread>

#include "stop_signal.h"

namespace vh {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS history ("
    " id INTEGER PRIMARY KEY,"
    " data_id INTEGER NOT NULL,"
    " endpoint TEXT NOT NULL DEFAULT '',"
    " unit INTEGER NOT NULL DEFAULT 0,"
    " saved_at TEXT NOT NULL,"
    " record BLOB NOT NULL)";

// Columns that an older table lacks, added with ALTER TABLE.
struct AddedColumn {
    const char* name;
    const char* sql;
};
constexpr AddedColumn kAddedColumns[] = {
    {"endpoint", "ALTER TABLE history ADD COLUMN endpoint TEXT NOT NULL DEFAULT ''"},
    {"unit", "ALTER TABLE history ADD COLUMN unit INTEGER NOT NULL DEFAULT 0"},
};

constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS history_by_cabinet ON history (data_id, endpoint, unit, id)";
// No id is given, so SQLite picks one above the table's largest; that makes id, not the one-second
// saved_at, the order of age.
constexpr const char* kInsert =
    "INSERT INTO history (data_id, endpoint, unit, saved_at, record)"
    " VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?4)";
// Everything of the cabinet older than its newest ?4 rows.
constexpr const char* kPrune =
    "DELETE FROM history WHERE data_id = ?1 AND endpoint = ?2 AND unit = ?3 AND id <="
    " (SELECT id FROM history WHERE data_id = ?1 AND endpoint = ?2 AND unit = ?3"
    "  ORDER BY id DESC LIMIT 1 OFFSET ?4)";
constexpr const char* kNewest =
    "SELECT record, saved_at FROM history WHERE data_id = ?1 AND endpoint = ?2 AND unit = ?3"
    " ORDER BY id DESC LIMIT 1";

constexpr auto kBusyNap = std::chrono::milliseconds(10);

// The three prepared statements share ?1 to ?3 for this. SQLite takes its own copy of the
// endpoint, so the Cabinet may be a temporary.
void bind_cabinet(sqlite3_stmt* statement, uint32_t data_id, const Cabinet& cabinet) {
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(data_id));
    sqlite3_bind_text(statement, 2, cabinet.endpoint.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 3, cabinet.unit);
}

}  // namespace

// Waits for a busy database in short naps, up to the busy timeout; a stop
// request ends the wait.
int history_busy(void* context, int count) {
    auto* store = static_cast<HistoryStore*>(context);
    const auto now = std::chrono::steady_clock::now();
    // SQLite counts from 0 for each new wait, so the clock starts afresh there. Time is measured
    // because a nap may overrun.
    if (count == 0) store->busy_since_ = now;
    if (tool::stop_requested() || now - store->busy_since_ >= store->busy_timeout_) return 0;
    std::this_thread::sleep_for(kBusyNap);
    return 1;
}

HistoryStore::HistoryStore(const std::string& path, unsigned long keep,
                           std::chrono::milliseconds busy_timeout)
    : path_(path), keep_(keep), busy_timeout_(busy_timeout) {
    // The lock sits beside the file the path leads to, so that a run given
    // a link to a database in use meets the same lock.
    std::error_code unresolved;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, unresolved);
    lock_.emplace((unresolved ? path : real.string()) + ".lock", "--history " + path, true);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still leave a handle, which carries the message and has to be closed;
        // the text is copied first because closing frees it.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("--history " + path + ": " + why);
    }
    // Set before the schema step, whose BEGIN IMMEDIATE may already have to wait.
    sqlite3_busy_handler(db_, history_busy, this);
    try {
        bring_up_to_date();
        insert_ = prepare(kInsert);
        prune_ = prepare(kPrune);
        newest_ = prepare(kNewest);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handles are let go here.
        release();
        throw;
    }
}

HistoryStore::~HistoryStore() { release(); }

// Statements go before the connection, because sqlite3_close refuses while one is open. Null
// pointers are accepted, so this also suits a half-built store.
void HistoryStore::release() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(prune_);
    sqlite3_finalize(newest_);
    sqlite3_close(db_);
    insert_ = prune_ = newest_ = nullptr;
    db_ = nullptr;
}

void HistoryStore::fail(const std::string& what) const {
    const int code = sqlite3_errcode(db_);
    throw HistoryError("--history " + path_ + ": " + what + ": " + sqlite3_errmsg(db_),
                       code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

sqlite3_stmt* HistoryStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail("cannot prepare a statement");
    return statement;
}

void HistoryStore::execute(const char* sql, const char* what) {
    sqlite3_stmt* statement = prepare(sql);
    int rc = sqlite3_step(statement);
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    // Finalized before fail can throw, or the statement would leak; the connection still holds the
    // step's error.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) fail(what);
}

// Creates the table, or adds the columns an older one lacks, in one
// transaction: rows already stored are kept as they are.
void HistoryStore::bring_up_to_date() {
    // Takes the write lock up front, so no other connection can alter the table between the column
    // check and ALTER TABLE. If it fails there is nothing to roll back, hence its place outside
    // the try.
    execute("BEGIN IMMEDIATE", "cannot set up the history table");
    try {
        execute(kCreateTable, "cannot set up the history table");
        std::set<std::string> columns;
        sqlite3_stmt* info = prepare("PRAGMA table_info(history)");
        while (sqlite3_step(info) == SQLITE_ROW)
            columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
        sqlite3_finalize(info);
        for (const AddedColumn& column : kAddedColumns)
            if (columns.count(column.name) == 0)
                execute(column.sql, "cannot add a column to the history table");
        // After the columns: on an older table the index would name endpoint and unit before they
        // exist.
        execute(kCreateIndex, "cannot set up the history table");
        execute("COMMIT", "cannot set up the history table");
    } catch (...) {
        // The result is ignored, since SQLite may have rolled back by itself and the first error
        // is the one to report.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::save(uint32_t data_id, const unsigned char* data, unsigned int length,
                        const Cabinet& cabinet) {
    // Without a limit the lone INSERT is its own transaction. With one, insert and prune have to
    // succeed or vanish together.
    const bool pruning = keep_ > 0;
    if (pruning) execute("BEGIN IMMEDIATE", "cannot store a record");
    try {
        sqlite3_reset(insert_);
        bind_cabinet(insert_, data_id, cabinet);
        sqlite3_bind_blob(insert_, 4, data, static_cast<int>(length), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) fail("cannot store a record");
        if (pruning) {
            sqlite3_reset(prune_);
            bind_cabinet(prune_, data_id, cabinet);
            // With a limit of 3 and ids 1 to 5 for this cabinet, skipping 3 from the newest gives
            // id 2, so 1 and 2 go. With three rows or fewer the subquery is NULL and nothing
            // matches.
            sqlite3_bind_int64(prune_, 4, static_cast<sqlite3_int64>(keep_));
            const int pruned = sqlite3_step(prune_);
            sqlite3_reset(prune_);
            if (pruned != SQLITE_DONE) fail("cannot drop older records");
            execute("COMMIT", "cannot store a record");
        }
    } catch (...) {
        if (pruning) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<StoredRecord> HistoryStore::newest(uint32_t data_id, const Cabinet& cabinet) {
    sqlite3_reset(newest_);
    bind_cabinet(newest_, data_id, cabinet);
    std::optional<StoredRecord> record;
    const int rc = sqlite3_step(newest_);
    if (rc == SQLITE_ROW) {
        // SQLite returns a null pointer for an empty blob. Both pointers die at the reset below,
        // so the bytes are copied before it.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(newest_, 0));
        const auto* saved = reinterpret_cast<const char*>(sqlite3_column_text(newest_, 1));
        record.emplace(StoredRecord{
            std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(newest_, 0))),
            saved ? saved : ""});
    } else if (rc != SQLITE_DONE) {
        fail("cannot read the history");
    }
    sqlite3_reset(newest_);
    return record;
}

void HistoryStore::round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) {
    if (end.restored_at) return;
    for (const StoredImage& stored : end.stored_images) {
        // Caught per image, so one failed record does not keep the rest of the round from being
        // tried.
        try {
            save(stored.data_id,
                 reinterpret_cast<const unsigned char*>(stored.image.data()),
                 static_cast<unsigned int>(stored.image.size()),
                 Cabinet{end.cabinet->endpoint, end.cabinet->unit});
        } catch (const HistoryError& e) {
            failures.push_back({&kWrites, e.what()});
        }
    }
}

}  // namespace vh
