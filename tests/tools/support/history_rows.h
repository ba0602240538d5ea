#pragma once
// The history database's rows as SQLite itself reads them, for comparing
// with what a run published.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tooltest {

struct HistoryRow {
    int data_id;
    std::string endpoint;
    int unit;
    std::string record;
};

// The rows of the history table, oldest first; a database that cannot be
// opened is a test failure and no rows.
inline std::vector<HistoryRow> history_rows(const std::string& path) {
    std::vector<HistoryRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data_id, endpoint, unit, record FROM history ORDER BY id",
                           -1, &query, nullptr) != SQLITE_OK)
        ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int(query, 0),
                        reinterpret_cast<const char*>(sqlite3_column_text(query, 1)),
                        sqlite3_column_int(query, 2),
                        std::string(static_cast<const char*>(sqlite3_column_blob(query, 3)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(query, 3)))});
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

}  // namespace tooltest
