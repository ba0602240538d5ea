#include "mqtt/mqtt_queue.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include <boost/crc.hpp>

namespace vh {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " topic TEXT NOT NULL,"
    " payload BLOB NOT NULL,"
    " retain INTEGER NOT NULL,"
    " round INTEGER NOT NULL,"
    " crc INTEGER)";
// Queue files of earlier versions lack the checksum; their messages are
// sent as they are.
constexpr const char* kAddChecksum = "ALTER TABLE outbox ADD COLUMN crc INTEGER";
constexpr const char* kInsert =
    "INSERT INTO outbox (seq, topic, payload, retain, round, crc)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSupersede = "DELETE FROM outbox WHERE topic = ?1 AND seq > ?2";
constexpr const char* kDropOldest =
    "DELETE FROM outbox WHERE seq IN (SELECT seq FROM outbox ORDER BY seq LIMIT ?1)"
    " RETURNING topic";
constexpr const char* kAfter =
    "SELECT seq, topic, payload, retain, round, crc FROM outbox WHERE seq > ?1 ORDER BY seq"
    " LIMIT ?2";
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

// CRC-32 of everything a message carries, its number included, so that a
// damaged byte anywhere in its row, or a row moved to another number, shows.
uint32_t checksum(int64_t seq, const std::string& topic, const std::string& payload, bool retain,
                  int round) {
    boost::crc_32_type crc;
    unsigned char fixed[13];
    for (int i = 0; i < 8; ++i) fixed[i] = static_cast<unsigned char>(uint64_t(seq) >> (8 * i));
    fixed[8] = retain ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        fixed[9 + i] = static_cast<unsigned char>(uint32_t(round) >> (8 * i));
    crc.process_bytes(fixed, sizeof fixed);
    crc.process_bytes(topic.data(), topic.size());
    crc.process_byte(0);
    crc.process_bytes(payload.data(), payload.size());
    return crc.checksum();
}

// Milliseconds since 1970: where a new queue file starts numbering, so that
// numbers keep growing when a queue file is lost or replaced.
int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "20261215T093000Z", for the name of a damaged file moved aside.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string topic_of(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

// The messages a damaged queue file still holds where it reads, by topic;
// `whole`: it read to the end.
struct Readable {
    std::map<std::string, std::size_t> by_topic;
    std::size_t rows = 0;
    bool whole = false;
};

// Counts the rows of `db`'s queue from the oldest on and, when a damaged
// page stops that, from the newest back to it: the rows on either side of
// the damage.
void count_rows(sqlite3* db, Readable& found) {
    int64_t oldest_side = 0;  // the newest number read from the oldest on
    for (const bool back : {false, true}) {
        sqlite3_stmt* rows = nullptr;
        const char* sql = back ? "SELECT seq, topic FROM outbox ORDER BY seq DESC"
                               : "SELECT seq, topic FROM outbox ORDER BY seq";
        if (sqlite3_prepare_v2(db, sql, -1, &rows, nullptr) != SQLITE_OK) return;
        const bool met_before = found.rows > 0;
        int rc;
        while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
            const int64_t seq = sqlite3_column_int64(rows, 0);
            if (back && met_before && seq <= oldest_side) break;  // read from the other end
            if (!back) oldest_side = seq;
            ++found.by_topic[topic_of(rows, 1)];
            ++found.rows;
        }
        sqlite3_finalize(rows);
        if (!back && rc == SQLITE_DONE) {
            found.whole = true;
            return;
        }
    }
}

// A file cut short reads as malformed throughout, though the pages it kept
// are whole: it is read in memory, made as long as its header says. Only
// when that is at most 256 MiB (a queue of the default bound is about a
// third of it) and at most 16 times what is left: a header saying more is
// as likely damage as the cut.
bool read_cut_short(const std::string& path, sqlite3* db) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char header[100] = {};
    long left = -1;
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header &&
                      std::fseek(file, 0, SEEK_END) == 0 && (left = std::ftell(file)) > 0 &&
                      std::fseek(file, 0, SEEK_SET) == 0;
    const uint64_t page = uint64_t(header[16]) << 8 | header[17];
    const uint64_t pages = uint64_t(header[28]) << 24 | uint64_t(header[29]) << 16 |
                           uint64_t(header[30]) << 8 | header[31];
    const uint64_t size = (page == 1 ? 65536 : page) * pages;
    unsigned char* image = nullptr;
    if (read && std::memcmp(header, "SQLite format 3", 16) == 0 && size > uint64_t(left) &&
        size <= (uint64_t(256) << 20) && size / 16 <= uint64_t(left))
        image = static_cast<unsigned char*>(sqlite3_malloc64(size));
    const bool whole_read =
        image != nullptr && std::fread(image, 1, std::size_t(left), file) == std::size_t(left);
    std::fclose(file);
    if (!whole_read) {
        sqlite3_free(image);
        return false;
    }
    std::fill(image + left, image + size, 0);
    image[18] = image[19] = 1;  // a WAL file's header: read as one without, as it is in memory
    return sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(size),
                               static_cast<sqlite3_int64>(size),
                               SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) ==
           SQLITE_OK;
}

Readable readable_messages(const std::string& path) {
    Readable found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr) == SQLITE_OK)
        count_rows(db, found);
    sqlite3_close(db);
    if (found.whole || found.rows > 0) return found;
    db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        read_cut_short(path, db))
        count_rows(db, found);
    sqlite3_close(db);
    return found;
}

}  // namespace

std::size_t QueueLoss::counted() const {
    std::size_t total = 0;
    for (const auto& entry : by_topic) total += entry.second;
    return total;
}

MessageQueue::MessageQueue(const std::string& path, std::size_t max) : path_(path), max_(max) {
    try {
        open();
    } catch (const DamagedQueue& damage) {
        start_anew(damage);
    }
}

void MessageQueue::start_anew(const DamagedQueue& damage) {
    // What the file held is lost either way; polling and the other outputs
    // must not stop for it. It is kept aside for a look, and its messages
    // counted where it still reads; where it does not, from the count kept
    // since it opened, or, damaged from the start, as unknown.
    const bool sized = opened_;
    const std::size_t held = size_;
    size_ = 0;
    opened_ = false;
    release();
    const Readable left = readable_messages(path_);
    for (const auto& [topic, count] : left.by_topic) damaged_.by_topic[topic] += count;
    if (!left.whole) {
        if (!sized)
            damaged_.uncounted = true;
        else if (held > left.rows)
            damaged_.by_topic[""] += held - left.rows;  // their topics unread
    }
    const std::string aside = path_ + ".damaged-" + utc_stamp();
    if (std::rename(path_.c_str(), aside.c_str()) != 0)
        throw QueueError(std::string(damage.what()) + ", and it cannot be moved aside");
    for (const char* suffix : {"-wal", "-shm"})
        std::rename((path_ + suffix).c_str(), (aside + suffix).c_str());
    moved_aside_ += (moved_aside_.empty() ? "" : "; ") + std::string(damage.what()) +
                    ": moved aside to " + aside + ", a new queue started";
    open();
}

std::string MessageQueue::take_moved_aside() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string report;
    report.swap(moved_aside_);
    return report;
}

void MessageQueue::open() {
    const std::string& path = path_;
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
        check_integrity();
        exec(kCreateTable);
        if (!has_checksums()) exec(kAddChecksum);
        insert_ = prepare(kInsert);
        supersede_ = prepare(kSupersede);
        drop_oldest_ = prepare(kDropOldest);
        after_ = prepare(kAfter);
        remove_ = prepare(kRemove);
        sqlite3_stmt* count = prepare(
            "SELECT (SELECT count(*) FROM outbox),"
            " max((SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name = 'outbox'),"
            "     (SELECT ifnull(max(seq), 0) FROM outbox))");
        if (sqlite3_step(count) != SQLITE_ROW) {
            sqlite3_finalize(count);
            fail("cannot read the queue");
        }
        size_ = static_cast<std::size_t>(sqlite3_column_int64(count, 0));
        const int64_t highest = sqlite3_column_int64(count, 1);
        sqlite3_finalize(count);
        // Numbers this high are no queue's own (ms since 1970 plus messages
        // queued): damage, and numbering on from them would run out.
        if (highest > std::numeric_limits<int64_t>::max() / 2)
            throw DamagedQueue(path + ": damaged (message numbers out of range)");
        next_seq_ = highest > 0 ? highest + 1 : wall_clock_ms();
        opened_ = true;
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
    if (is_damage(sqlite3_extended_errcode(db_)))
        throw DamagedQueue(path_ + ": damaged (" + sqlite3_errmsg(db_) + ")");
    throw QueueError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void MessageQueue::check_integrity() {
    sqlite3_stmt* check = prepare("PRAGMA quick_check(1)");
    const int rc = sqlite3_step(check);
    const std::string verdict =
        rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(check, 0)) : "";
    sqlite3_finalize(check);
    if (rc != SQLITE_ROW) fail("cannot check the queue");
    if (verdict != "ok") {
        // SQLite's verdict may span lines; a report is one.
        std::string told = verdict;
        for (std::size_t at = 0; (at = told.find('\n', at)) != std::string::npos;)
            told.replace(at, 1, "; ");
        throw DamagedQueue(path_ + ": damaged (" + told + ")");
    }
}

bool MessageQueue::has_checksums() {
    sqlite3_stmt* columns = prepare("SELECT count(*) FROM pragma_table_info('outbox')"
                                    " WHERE name = 'crc'");
    const bool found = sqlite3_step(columns) == SQLITE_ROW && sqlite3_column_int(columns, 0) > 0;
    sqlite3_finalize(columns);
    return found;
}

sqlite3_stmt* MessageQueue::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        if (is_damage(sqlite3_errcode(db_)))
            throw DamagedQueue(path_ + ": damaged (" + sqlite3_errmsg(db_) + ")");
        if (sqlite3_errcode(db_) == SQLITE_BUSY)
            throw QueueError(path_ + ": in use by another vova-host");
        fail("cannot prepare a statement");
    }
    return statement;
}

void MessageQueue::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY) throw QueueError(path_ + ": in use by another vova-host");
    if (is_damage(rc)) throw DamagedQueue(path_ + ": damaged (" + sqlite3_errmsg(db_) + ")");
    if (rc != SQLITE_OK) fail("cannot use the queue");
}

QueueLoss MessageQueue::push(const std::vector<NewMessage>& messages, int64_t handed_out) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        return push_locked(messages, handed_out);
    } catch (const DamagedQueue& damage) {
        start_anew(damage);
        return push_locked(messages, handed_out);
    }
}

QueueLoss MessageQueue::push_locked(const std::vector<NewMessage>& messages,
                                    int64_t handed_out) {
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
        sqlite3_bind_int64(insert_, 6, checksum(seq, message.topic, payload, message.retain,
                                                message.round));
        if (sqlite3_step(insert_) != SQLITE_DONE) fail("cannot queue a message");
        ++seq;
        ++size;
    }
    QueueLoss dropped;
    if (size > max_) {
        sqlite3_reset(drop_oldest_);
        sqlite3_bind_int64(drop_oldest_, 1, static_cast<sqlite3_int64>(size - max_));
        int rc;
        while ((rc = sqlite3_step(drop_oldest_)) == SQLITE_ROW)
            ++dropped.by_topic[topic_of(drop_oldest_, 0)];
        if (rc != SQLITE_DONE) fail("cannot drop the oldest messages");
        size -= dropped.counted();
    }
    exec("COMMIT");
    transaction.committed();
    size_ = size;
    next_seq_ = seq;
    return dropped;
}

std::vector<QueuedMessage> MessageQueue::after(int64_t seq, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        return after_locked(seq, limit);
    } catch (const DamagedQueue& damage) {
        start_anew(damage);
        return {};
    }
}

std::vector<QueuedMessage> MessageQueue::after_locked(int64_t seq, std::size_t limit) {
    std::vector<QueuedMessage> messages;
    std::vector<int64_t> damaged;
    sqlite3_reset(after_);
    sqlite3_bind_int64(after_, 1, seq);
    sqlite3_bind_int64(after_, 2, static_cast<sqlite3_int64>(limit));
    int rc;
    while ((rc = sqlite3_step(after_)) == SQLITE_ROW) {
        QueuedMessage message;
        message.seq = sqlite3_column_int64(after_, 0);
        message.topic = topic_of(after_, 1);
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(after_, 2));
        message.payload.assign(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(after_, 2)));
        message.retain = sqlite3_column_int(after_, 3) != 0;
        message.round = sqlite3_column_int(after_, 4);
        const bool checked = sqlite3_column_type(after_, 5) != SQLITE_NULL;
        if (checked && static_cast<uint32_t>(sqlite3_column_int64(after_, 5)) !=
                           checksum(message.seq, message.topic, message.payload, message.retain,
                                    message.round)) {
            damaged.push_back(message.seq);
            ++damaged_.by_topic[message.topic];
            continue;
        }
        messages.push_back(std::move(message));
    }
    sqlite3_reset(after_);
    if (rc != SQLITE_DONE) fail("cannot read the queue");
    if (!damaged.empty()) {
        // Never sent (counted above); taken out so that they are told once.
        size_ -= remove_locked(damaged);
    }
    return messages;
}

void MessageQueue::remove(const std::vector<int64_t>& seqs) {
    if (seqs.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        size_ -= remove_locked(seqs);
    } catch (const DamagedQueue& damage) {
        start_anew(damage);
    }
}

QueueLoss MessageQueue::take_damaged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(damaged_, QueueLoss());
}

std::size_t MessageQueue::remove_locked(const std::vector<int64_t>& seqs) {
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
    return removed;
}

std::size_t MessageQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

}  // namespace vh
