#pragma once
// Device history in an SQLite database: every record a device asks the
// host to store, by data id, oldest first. At start-up the host hands the
// newest one back to the device, as it restores its cache.
//
// Table history(id INTEGER PRIMARY KEY, data_id INTEGER, saved_at TEXT
// (UTC, ISO 8601), record BLOB).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace vh {

struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class HistoryStore {
public:
    // Opens or creates the database; throws HistoryError.
    explicit HistoryStore(const std::string& path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Throws HistoryError when the record cannot be stored.
    void save(uint32_t data_id, const unsigned char* data, unsigned int length);
    std::optional<std::string> newest(uint32_t data_id);

private:
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3_stmt* prepare(const char* sql);
    void release();

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* newest_ = nullptr;
};

}  // namespace vh
