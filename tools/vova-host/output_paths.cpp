#include "output_paths.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "json_file.h"

namespace vh {

namespace {

namespace fs = std::filesystem;
using tool::InputError;

// The folder a new file or folder at `path` goes into.
fs::path folder_of(const fs::path& path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

void expect_writable(const std::string& option, const fs::path& path) {
    if (access(path.c_str(), W_OK) != 0)
        throw InputError(option + " " + path.string() + ": " + std::strerror(errno));
}

// A file the run appends to or makes: an existing one must be a file it may
// write; a new one needs its folder, which it may write to.
void check_file(const std::string& option, const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) throw InputError(option + " " + path + ": is a folder");
        expect_writable(option, path);
        return;
    }
    const fs::path folder = folder_of(path);
    if (!fs::is_directory(folder, error))
        throw InputError(option + " " + path + ": no folder " + folder.string() + " for it");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw InputError(option + " " + path + ": cannot be made in " + folder.string() + ": " +
                         std::strerror(errno));
}

// An existing history file must be an SQLite database; it is only read
// here. A write that a killed writer left unfinished cannot be rolled back
// by a reader: SQLite says so with an extended code, and a writer (the run)
// rolls it back when it opens the database. Returns what is to be rolled
// back, if anything.
std::string check_database(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    sqlite3* db = nullptr;
    std::string why;
    std::string unfinished;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    } else {
        const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        const int extended = sqlite3_extended_errcode(db);
        // (A write-ahead log left by a crash needs no writer: a reader
        // recovers it, and so does the run.)
        if (extended == SQLITE_READONLY_ROLLBACK)
            unfinished = "--history " + path + ": a write left unfinished by a crash (hot journal " +
                         path + "-journal)";
        // Held by another program: the run waits for it.
        else if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            why = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    if (!why.empty()) throw InputError("--history " + path + ": " + why);
    return unfinished;
}

// The records folder is made by the run when it is not there, itself only:
// the folder above it must be there (a whole path missing is a mistyped
// path far more often than a wish). A site's cabinet folders are made in it.
void check_folder(const std::string& option, const std::string& path) {
    std::error_code error;
    fs::path folder = path;
    if (!folder.has_filename()) folder = folder.parent_path();  // "records/"
    if (fs::exists(fs::status(folder, error))) {
        if (!fs::is_directory(folder, error))
            throw InputError(option + " " + path + ": " + folder.string() + " is not a folder");
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            throw InputError(option + " " + path + ": " + folder.string() + ": " + std::strerror(errno));
        return;
    }
    const fs::path above = folder_of(folder);
    if (!fs::exists(fs::status(above, error)))
        throw InputError(option + " " + path + ": no folder " + above.string() + " for it");
    if (!fs::is_directory(above, error))
        throw InputError(option + " " + path + ": " + above.string() + " is not a folder");
    if (access(above.c_str(), W_OK | X_OK) != 0)
        throw InputError(option + " " + path + ": " + above.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string queue_beside(const OutputSettings& outputs) {
    const MqttOptions& mqtt = outputs.mqtt;
    const std::string& history = outputs.history.path;
    if (!mqtt.enabled()) return {};
    if (!mqtt.queue.empty()) return mqtt.queue;
    return history.empty() ? std::string() : history + ".mqtt-queue";
}

OutputFindings check_output_paths(const OutputSettings& outputs) {
    const std::string& records = outputs.records.folder;
    const std::string& alarm_log = outputs.alarm_log.path;
    const std::string& history = outputs.history.path;
    const std::string mqtt_queue = queue_beside(outputs);
    OutputFindings found;
    if (!records.empty()) check_folder("--records", records);
    if (!alarm_log.empty()) check_file("--alarm-log", alarm_log);
    if (!history.empty()) {
        check_file("--history", history);
        found.history_unfinished = check_database(history);
    }
    // Its content is the uplink's to judge: a damaged queue is moved aside.
    if (!mqtt_queue.empty()) check_file("--mqtt-queue", mqtt_queue);
    return found;
}

}  // namespace vh
