/*
 * Appends records to an SQLite table and reads back the latest one for a data_id. The constructor
 * opens the database, creates the schema and prepares two statements, which save and newest then
 * reuse by resetting and binding them again. Failures to open, prepare or step are thrown as
 * HistoryError.
 */
#include "history_store.h"

#include <sqlite3.h>

namespace vh {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS history ("
    " id INTEGER PRIMARY KEY,"
    " data_id INTEGER NOT NULL,"
    " saved_at TEXT NOT NULL,"
    " record BLOB NOT NULL)";
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS history_by_data_id ON history (data_id, id)";
constexpr const char* kInsert =
    "INSERT INTO history (data_id, saved_at, record)"
    " VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?2)";
// Orders by id, not saved_at, whose one-second steps cannot separate two quick saves; the index on
// (data_id, id) serves this without a sort.
constexpr const char* kNewest =
    "SELECT record FROM history WHERE data_id = ?1 ORDER BY id DESC LIMIT 1";

}  // namespace

HistoryStore::HistoryStore(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still leave a handle, which must be closed; the message is copied
        // first because it belongs to that handle.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("--history " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 2000);
    // The destructor does not run when a constructor throws, so the handles are released here. The
    // table must exist before the index and the two statements that name it can be prepared.
    try {
        for (const char* sql : {kCreateTable, kCreateIndex}) {
            sqlite3_stmt* statement = prepare(sql);
            const int rc = sqlite3_step(statement);
            sqlite3_finalize(statement);
            if (rc != SQLITE_DONE) fail("cannot set up the history table");
        }
        insert_ = prepare(kInsert);
        newest_ = prepare(kNewest);
    } catch (...) {
        release();
        throw;
    }
}

HistoryStore::~HistoryStore() { release(); }

// Statements go before the connection, since sqlite3_close refuses to close while any remain. Null
// handles are accepted by these calls.
void HistoryStore::release() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(newest_);
    sqlite3_close(db_);
    insert_ = newest_ = nullptr;
    db_ = nullptr;
}

void HistoryStore::fail(const std::string& what) const {
    throw HistoryError("--history " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* HistoryStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail("cannot prepare a statement");
    return statement;
}

void HistoryStore::save(uint32_t data_id, const unsigned char* data, unsigned int length) {
    // An earlier save that threw left the statement unreset, and SQLite rejects binding to it in
    // that state.
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(data_id));
    sqlite3_bind_blob(insert_, 2, data, static_cast<int>(length), SQLITE_TRANSIENT);
    if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot store a record");
    sqlite3_reset(insert_);
}

std::optional<std::string> HistoryStore::newest(uint32_t data_id) {
    sqlite3_reset(newest_);
    sqlite3_bind_int64(newest_, 1, static_cast<sqlite3_int64>(data_id));
    std::optional<std::string> record;
    const int rc = sqlite3_step(newest_);
    if (rc == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(newest_, 0));
        // SQLite returns a null pointer for an empty blob, so an empty record comes back as an
        // empty string, distinct from no record.
        record.emplace(bytes ? bytes : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(newest_, 0)));
    } else if (rc != SQLITE_DONE) {
        fail("cannot read the history");
    }
    // Only after the bytes are copied, as the reset invalidates the blob pointer; it also ends the
    // read.
    sqlite3_reset(newest_);
    return record;
}

}  // namespace vh
