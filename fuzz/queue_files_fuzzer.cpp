// Fuzzes vova-host's MQTT queue on a queue file of any bytes, as it finds one
// after a power cut or a bad flash sector: the file is opened, its messages
// read back, a new message queued and read back.
//
// Opening either works or throws QueueError, one line naming the file. A
// file the queue moved aside is kept under FILE.damaged-<time> (byte for byte
// when it is no SQLite database at all) and the queue starts empty, telling
// why in one line. From a file opened as
// it is, a message handed out is one of the file's rows, field for field,
// whose CRC-32 (computed here, by the rule, not by the queue's code) matches
// or which has none; every row with a CRC that does not match is counted as
// damaged and never handed out, and is gone the second time. A new message
// is queued and handed back after all others, or refused with one line
// naming the file.
//
// Input: the bytes of a queue file (an SQLite database). The seeds are queue
// files with good and damaged rows, one of an earlier version without the
// checksum column, and files cut short or with damaged pages.

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mqtt/mqtt_queue.h"

namespace {

std::string dir;   // one directory for the run, emptied before each input
std::string path;  // the queue file in it

uint32_t crc_table[256];

void make_crc_table() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

uint32_t crc_update(uint32_t crc, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// The rule: CRC-32 over the number (8 bytes, low first), retain (1 byte),
// round (4 bytes, low first), the topic, a zero byte and the payload.
uint32_t message_crc(int64_t seq, const std::string& topic, const std::string& payload,
                     bool retain, int round) {
    unsigned char fixed[13];
    for (int i = 0; i < 8; ++i) fixed[i] = static_cast<unsigned char>(uint64_t(seq) >> (8 * i));
    fixed[8] = retain ? 1 : 0;
    for (int i = 0; i < 4; ++i) fixed[9 + i] = static_cast<unsigned char>(uint32_t(round) >> (8 * i));
    uint32_t crc = 0xFFFFFFFFu;
    crc = crc_update(crc, fixed, sizeof fixed);
    crc = crc_update(crc, topic.data(), topic.size());
    const unsigned char zero = 0;
    crc = crc_update(crc, &zero, 1);
    crc = crc_update(crc, payload.data(), payload.size());
    return crc ^ 0xFFFFFFFFu;
}

struct Row {
    vh::QueuedMessage message;
    bool good;  // no CRC, or the right one
};

// The file's rows as SQLite reads them without the queue's code, before the
// queue opens it: false when it cannot (no table, no crc column, a damaged
// page on the way).
bool read_rows(std::map<int64_t, Row>& rows) {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + path + "?immutable=1";
    bool ok = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
              SQLITE_OK;
    sqlite3_stmt* select = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "SELECT seq, topic, payload, retain, round, crc FROM outbox"
                                  " ORDER BY seq",
                                  -1, &select, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        Row row;
        vh::QueuedMessage& m = row.message;
        // A number that is no integer: the table is not one the queue made.
        if (sqlite3_column_type(select, 0) != SQLITE_INTEGER) {
            ok = false;
            break;
        }
        m.seq = sqlite3_column_int64(select, 0);
        const auto* topic = sqlite3_column_text(select, 1);
        m.topic.assign(topic ? reinterpret_cast<const char*>(topic) : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(select, 2));
        m.payload.assign(payload ? payload : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
        m.retain = sqlite3_column_int(select, 3) != 0;
        m.round = sqlite3_column_int(select, 4);
        row.good = sqlite3_column_type(select, 5) == SQLITE_NULL ||
                   static_cast<uint32_t>(sqlite3_column_int64(select, 5)) ==
                       message_crc(m.seq, m.topic, m.payload, m.retain, m.round);
        // Two rows under one number: the file is not one the queue wrote.
        ok = rows.emplace(m.seq, row).second;
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(select);
    sqlite3_close(db);
    return ok;
}

std::vector<std::string> files_in_dir() {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

void empty_dir() {
    for (const std::string& name : files_in_dir()) unlink((dir + "/" + name).c_str());
}

std::string file_bytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One line that names the queue file.
bool names_file(const std::string& text) {
    return text.rfind(path + ": ", 0) == 0 && text.find('\n') == std::string::npos;
}

bool same(const vh::QueuedMessage& a, const vh::QueuedMessage& b) {
    return a.seq == b.seq && a.topic == b.topic && a.payload == b.payload &&
           a.retain == b.retain && a.round == b.round;
}

constexpr std::size_t kMax = 1000;        // the queue's bound, above any seed's rows
constexpr int64_t kFirst = INT64_MIN;     // below every number

void check_queue(vh::MessageQueue& queue, const std::string& input,
                 const std::map<int64_t, Row>& rows, bool rows_read) {
    const std::string moved = queue.take_moved_aside();
    const bool rows_known = moved.empty() && rows_read;
    if (!moved.empty()) {
        // The damaged file is kept as it was; the queue starts empty; the
        // report is one line.
        FUZZ_CHECK(moved.rfind(path + ": damaged (", 0) == 0);
        FUZZ_CHECK(moved.find('\n') == std::string::npos);
        const std::size_t at = moved.find(": moved aside to " + path + ".damaged-");
        FUZZ_CHECK(at != std::string::npos);
        const std::string aside =
            moved.substr(at + 17, moved.find(", a new queue started", at) - at - 17);
        // Kept: byte for byte when SQLite could not take it for a database;
        // otherwise the queue's own changes of the open (its table, the
        // checksum column, the write-ahead log folded in on closing) may
        // have reached it before the damage showed.
        const bool a_database = input.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0;
        FUZZ_CHECK(a_database ? access(aside.c_str(), F_OK) == 0 : file_bytes(aside) == input);
        FUZZ_CHECK(queue.size() == 0);
    }

    const std::vector<vh::QueuedMessage> first = queue.after(kFirst, kMax);
    const std::size_t damaged = queue.take_damaged().counted();
    if (rows_known && queue.take_moved_aside().empty() && rows.size() <= kMax) {
        std::size_t bad = 0;
        for (const auto& entry : rows) bad += entry.second.good ? 0 : 1;
        std::size_t at = 0;
        for (const auto& entry : rows) {
            if (!entry.second.good) continue;
            FUZZ_CHECK(at < first.size() && same(first[at], entry.second.message));
            ++at;
        }
        FUZZ_CHECK(at == first.size());
        FUZZ_CHECK(damaged == bad);
        // The damaged rows were taken out: the same messages, nothing damaged.
        const std::vector<vh::QueuedMessage> second = queue.after(kFirst, kMax);
        FUZZ_CHECK(second.size() == first.size());
        for (std::size_t i = 0; i < first.size(); ++i) FUZZ_CHECK(same(first[i], second[i]));
        FUZZ_CHECK(!queue.take_damaged().any());
        FUZZ_CHECK(queue.size() == first.size());
    }

    // The queue goes on taking messages, after all it held.
    vh::NewMessage message;
    message.topic = "vova/fuzz";
    message.round = 7;
    message.payload = [](int64_t seq) { return "payload " + std::to_string(seq); };
    try {
        queue.push({message}, kFirst);
    } catch (const vh::QueueError& e) {
        FUZZ_CHECK(names_file(e.what()));
        return;
    }
    const std::vector<vh::QueuedMessage> after_push = queue.after(kFirst, kMax + 1);
    if (!queue.take_moved_aside().empty()) return;  // damage found on the way: started anew
    // Handed back, after all others: numbered above every row of the file,
    // whatever its sqlite_sequence says.
    FUZZ_CHECK(!after_push.empty());
    const vh::QueuedMessage& last = after_push.back();
    FUZZ_CHECK(last.topic == message.topic && last.round == 7 && !last.retain &&
               last.payload == "payload " + std::to_string(last.seq));
    for (const vh::QueuedMessage& m : after_push)
        FUZZ_CHECK(&m == &last || m.seq < last.seq);
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Freed memory stays poisoned, so that a use after free is caught, until the
// frees since exceed the quarantine. One input (a file of a few pages, two
// or three SQLite connections on it) frees well under a megabyte, so 16 MB
// still catches any use after free within an input and across the last few;
// the default (256 MB) spread each input's allocations over ever new memory
// and the page faults of that took a fifth of the time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_crc_table();
    // In memory where there is a /dev/shm: each input is a file of its own.
    char name[] = "/dev/shm/vova-fuzz-queue-XXXXXX";
    char fallback[] = "/tmp/vova-fuzz-queue-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) made = mkdtemp(fallback);
    if (!made) {
        std::perror("mkdtemp");
        std::abort();
    }
    dir = made;
    path = dir + "/queue.db";
    std::atexit([] {
        empty_dir();
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    empty_dir();
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(path, std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
        if (!file) fuzz::fail("cannot write the queue file", __FILE__, __LINE__);
    }
    std::map<int64_t, Row> rows;
    const bool rows_read = read_rows(rows);
    try {
        vh::MessageQueue queue(path, kMax);
        check_queue(queue, input, rows, rows_read);
    } catch (const vh::QueueError& e) {
        FUZZ_CHECK(names_file(e.what()));
    }
    return 0;
}
