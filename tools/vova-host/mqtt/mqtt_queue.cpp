#include "mqtt/mqtt_queue.h"

#include <sqlite3.h>

namespace vh {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " topic TEXT NOT NULL,"
    " payload BLOB NOT NULL,"
    " retain INTEGER NOT NULL,"
    " round INTEGER NOT NULL)";
constexpr const char* kInsert =
    "INSERT INTO outbox (seq, topic, payload, retain, round) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kSupersede = "DELETE FROM outbox WHERE topic = ?1 AND seq > ?2";
constexpr const char* kDropOldest =
    "DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox ORDER BY seq LIMIT ?1)";
constexpr const char* kAfter =
    "SELECT seq, topic, payload, retain, round FROM outbox WHERE seq > ?1 ORDER BY seq LIMIT ?2";
constexpr const char* kRemove = "DELETE FROM outbox WHERE seq = ?1";

// Rolls back an open transaction unless it was committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void committed() { done_ = true; }

private:
    sqlite3* db_;
    bool done_ = false;
};

}  // namespace

MessageQueue::MessageQueue(const std::string& path, std::size_t max) : path_(path), max_(max) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw QueueError(path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 200);
    try {
        // Held for the whole run: two vova-hosts sharing a queue would send
        // each other's messages out of order.
        exec("PRAGMA locking_mode = EXCLUSIVE");
        sqlite3_stmt* mode = prepare("PRAGMA journal_mode = WAL");
        const int rc = sqlite3_step(mode);
        sqlite3_finalize(mode);
        if (rc == SQLITE_BUSY) throw QueueError(path + ": in use by another vova-host");
        if (rc != SQLITE_ROW) fail("cannot open the queue");
        // A commit need not reach the disk at once; a crash of the program
        // loses nothing, a power cut at most the last moments.
        exec("PRAGMA synchronous = NORMAL");
        exec(kCreateTable);
        insert_ = prepare(kInsert);
        supersede_ = prepare(kSupersede);
        drop_oldest_ = prepare(kDropOldest);
        after_ = prepare(kAfter);
        remove_ = prepare(kRemove);
        sqlite3_stmt* count = prepare(
            "SELECT (SELECT count(*) FROM outbox),"
            " (SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name = 'outbox')");
        if (sqlite3_step(count) != SQLITE_ROW) {
            sqlite3_finalize(count);
            fail("cannot read the queue");
        }
        size_ = static_cast<std::size_t>(sqlite3_column_int64(count, 0));
        next_seq_ = sqlite3_column_int64(count, 1) + 1;
        sqlite3_finalize(count);
    } catch (...) {
        release();
        throw;
    }
}

MessageQueue::~MessageQueue() { release(); }

void MessageQueue::release() {
    for (sqlite3_stmt* statement : {insert_, supersede_, drop_oldest_, after_, remove_})
        sqlite3_finalize(statement);
    insert_ = supersede_ = drop_oldest_ = after_ = remove_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

void MessageQueue::fail(const std::string& what) const {
    throw QueueError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* MessageQueue::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        if (sqlite3_errcode(db_) == SQLITE_BUSY)
            throw QueueError(path_ + ": in use by another vova-host");
        fail("cannot prepare a statement");
    }
    return statement;
}

void MessageQueue::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY) throw QueueError(path_ + ": in use by another vova-host");
    if (rc != SQLITE_OK) fail("cannot use the queue");
}

std::size_t MessageQueue::push(const std::vector<NewMessage>& messages, int64_t handed_out) {
    std::lock_guard<std::mutex> lock(mutex_);
    exec("BEGIN IMMEDIATE");
    Transaction transaction(db_);
    std::size_t size = size_;
    int64_t seq = next_seq_;
    for (const NewMessage& message : messages) {
        if (message.supersedes) {
            sqlite3_reset(supersede_);
            sqlite3_bind_text(supersede_, 1, message.topic.data(),
                              static_cast<int>(message.topic.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(supersede_, 2, handed_out);
            if (sqlite3_step(supersede_) != SQLITE_DONE) fail("cannot queue a message");
            size -= static_cast<std::size_t>(sqlite3_changes(db_));
        }
        const std::string payload = message.payload(seq);
        sqlite3_reset(insert_);
        sqlite3_bind_int64(insert_, 1, seq);
        sqlite3_bind_text(insert_, 2, message.topic.data(), static_cast<int>(message.topic.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert_, 3, payload.data(), static_cast<int>(payload.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_, 4, message.retain ? 1 : 0);
        sqlite3_bind_int(insert_, 5, message.round);
        if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot queue a message");
        ++seq;
        ++size;
    }
    std::size_t dropped = 0;
    if (size > max_) {
        sqlite3_reset(drop_oldest_);
        sqlite3_bind_int64(drop_oldest_, 1, static_cast<sqlite3_int64>(size - max_));
        if (sqlite3_step(drop_oldest_) != SQLITE_DONE) fail("cannot drop the oldest messages");
        dropped = static_cast<std::size_t>(sqlite3_changes(db_));
        size -= dropped;
    }
    exec("COMMIT");
    transaction.committed();
    size_ = size;
    next_seq_ = seq;
    return dropped;
}

std::vector<QueuedMessage> MessageQueue::after(int64_t seq, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QueuedMessage> messages;
    sqlite3_reset(after_);
    sqlite3_bind_int64(after_, 1, seq);
    sqlite3_bind_int64(after_, 2, static_cast<sqlite3_int64>(limit));
    int rc;
    while ((rc = sqlite3_step(after_)) == SQLITE_ROW) {
        QueuedMessage message;
        message.seq = sqlite3_column_int64(after_, 0);
        message.topic = reinterpret_cast<const char*>(sqlite3_column_text(after_, 1));
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(after_, 2));
        message.payload.assign(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(after_, 2)));
        message.retain = sqlite3_column_int(after_, 3) != 0;
        message.round = sqlite3_column_int(after_, 4);
        messages.push_back(std::move(message));
    }
    sqlite3_reset(after_);
    if (rc != SQLITE_DONE) fail("cannot read the queue");
    return messages;
}

void MessageQueue::remove(const std::vector<int64_t>& seqs) {
    if (seqs.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    exec("BEGIN IMMEDIATE");
    Transaction transaction(db_);
    std::size_t removed = 0;
    for (const int64_t seq : seqs) {
        sqlite3_reset(remove_);
        sqlite3_bind_int64(remove_, 1, seq);
        if (sqlite3_step(remove_) != SQLITE_DONE) fail("cannot remove a sent message");
        removed += static_cast<std::size_t>(sqlite3_changes(db_));
    }
    exec("COMMIT");
    transaction.committed();
    size_ -= removed;
}

std::size_t MessageQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

}  // namespace vh
