#pragma once
// The upstream messages waiting for the broker, in an SQLite file, so that
// they outlast a broker outage and a restart of vova-host. A message is
// appended when its round ends and removed only once the broker has
// acknowledged it; messages are handed out oldest first. The queue holds at
// most `max` messages: beyond that the oldest are dropped and counted.
//
// Table outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT, payload
// BLOB, retain INTEGER, round INTEGER, crc INTEGER). `seq` numbers messages
// in the order they were queued and is never used twice in one file, across
// runs too; a new file starts at the wall clock in milliseconds, so that the
// numbers go on growing when a queue file is lost or replaced. `crc` is a
// CRC-32 of the message: one whose bytes no longer match it is skipped,
// counted and removed, never sent. A file that fails SQLite's integrity
// check or is no database is moved aside as FILE.damaged-<UTC time> and a
// new one started; the messages it held are lost, counted by topic where
// the file still reads. One vova-host at a time holds the file (SQLite's
// exclusive locking).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "one_line.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vh {

// Its text is one line naming the file (SQLite's message may quote the
// file's own schema, line breaks and all).
struct QueueError : std::runtime_error {
    explicit QueueError(const std::string& what) : std::runtime_error(tool::one_line(what)) {}
};

// The file's content is damaged; its text says how.
struct DamagedQueue : QueueError {
    using QueueError::QueueError;
};

struct QueuedMessage {
    int64_t seq = 0;
    std::string topic;
    std::string payload;
    bool retain = false;
    int round = 0;
};

// A message to append; its payload is made once its number is known.
struct NewMessage {
    std::string topic;
    bool retain = false;
    int round = 0;
    std::function<std::string(int64_t seq)> payload;
    // Only the newest matters (a retained state): older messages of the same
    // topic numbered above `handed_out` are removed when this one is added.
    bool supersedes = false;
};

// Messages lost, never to be sent: dropped from a full queue, damaged, or
// in a damaged file moved aside.
struct QueueLoss {
    std::map<std::string, std::size_t> by_topic;
    // Some of a damaged file could not be read: it may have held more
    // messages than by_topic counts, and when it counts none, at least one.
    bool uncounted = false;
    std::size_t counted() const;
    bool any() const { return uncounted || counted() > 0; }
};

class MessageQueue {
public:
    // Opens or creates the file, moving a damaged one aside; throws
    // QueueError (its text one line naming the file) when it cannot, or when
    // another process holds it.
    MessageQueue(const std::string& path, std::size_t max);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends the messages in one transaction; `handed_out` is the highest
    // number already given to the client. Returns the oldest messages
    // dropped to stay within the bound, by topic. Throws QueueError.
    QueueLoss push(const std::vector<NewMessage>& messages, int64_t handed_out);

    // Up to `limit` messages numbered above `seq`, oldest first.
    std::vector<QueuedMessage> after(int64_t seq, std::size_t limit);

    // Removes acknowledged messages (numbers no longer queued are ignored).
    void remove(const std::vector<int64_t>& seqs);

    std::size_t size() const;
    const std::string& path() const { return path_; }

    // Damaged messages skipped, and those of a damaged file moved aside,
    // since the last call.
    QueueLoss take_damaged();

    // What was wrong with a damaged file and where it was moved, since the
    // last call; empty when nothing was.
    std::string take_moved_aside();

private:
    void open();
    void start_anew(const DamagedQueue& damage);
    QueueLoss push_locked(const std::vector<NewMessage>& messages, int64_t handed_out);
    std::vector<QueuedMessage> after_locked(int64_t seq, std::size_t limit);
    void check_integrity();
    bool has_checksums();
    std::size_t remove_locked(const std::vector<int64_t>& seqs);
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3_stmt* prepare(const char* sql);
    void exec(const char* sql);
    void release();

    std::string path_;
    std::size_t max_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* supersede_ = nullptr;
    sqlite3_stmt* drop_oldest_ = nullptr;
    sqlite3_stmt* after_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    int64_t next_seq_ = 1;
    std::size_t size_ = 0;
    bool opened_ = false;  // the file opened whole: size_ counts it
    QueueLoss damaged_;
    std::string moved_aside_;
};

}  // namespace vh
