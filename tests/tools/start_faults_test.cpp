// What vova-host meets at its start: a fault that passes by itself (a
// serial device not there yet, a history database another program holds)
// is waited out, told once, and the run goes on as if it had not been;
// one the user must mend is bad input, exit status 2, in one line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "modbus_server.h"
#include "record_checks.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::TempDir;
using tooltest::lines_with;

constexpr auto kLimit = 120s;

bool emulated() { return !tooltest::launcher().empty(); }

// A serial path that is not there when the run starts (a USB adapter not
// yet plugged in) is tried again with the link's backoff; once it appears
// (here a link to a simulated cabinet's pseudo-terminal) it is polled.
TEST(StartFaults, SerialDeviceThatAppearsLaterIsPolled) {
    TempDir dir;
    const std::string device = dir / "ttyUSB-appears-later";
    Child host(VOVA_HOST_PROGRAM,
               {"--serial", device, "--rounds", "2", "--interval", "0.2", "--records",
                dir / "records"},
               dir / "out", dir / "err");
    ASSERT_TRUE(tooltest::eventually(
        [&] { return host.err().find("no such device; waiting for it") != std::string::npos; },
        kLimit))
        << host.err();
    std::this_thread::sleep_for(1500ms);  // a few tries
    EXPECT_FALSE(host.wait_for(0ms)) << "the run ended while its device was away: " << host.err();

    sim::SimulatedCabinet cabinet;
    const auto server = sim::serve_pty(cabinet, 1);
    server->start();
    ASSERT_EQ(symlink(server->endpoint().c_str(), device.c_str()), 0);
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 0) << host.err();
    const auto told = lines_with(host.err(), device);
    ASSERT_EQ(told.size(), 1u) << host.err();
    EXPECT_EQ(told[0], "vova-host: --serial " + device +
                           ": no such device; waiting for it, trying again after 0.2 s, "
                           "doubling up to 5 s");
    EXPECT_EQ(lines_with(host.out(), ": published data id").size(), 2u) << host.out();
    EXPECT_EQ(tooltest::record_files(dir / "records").size(), 2u);
}

// `check` on a serial device that is not there yet says so and passes: a
// run would wait for it.
TEST(StartFaults, CheckShowsADeviceNotThereYet) {
    TempDir dir;
    const std::string device = dir / "ttyUSB-not-there-yet";
    Child check(VOVA_HOST_PROGRAM, {"check", "--serial", device}, dir / "out", dir / "err");
    const auto exit = check.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 0) << check.err();
    EXPECT_EQ(lines_with(check.out(), "link: Modbus RTU " + device + " 9600 8N1 (--serial " +
                                          device + ": no such device; a run waits for it)")
                  .size(),
              1u)
        << check.out();
}

// A history database that another program holds when the run starts is
// waited for, told once; once it is let go, the run stores every round.
TEST(StartFaults, HistoryDatabaseHeldAtStartIsWaitedOut) {
    TempDir dir;
    const std::string db = dir / "history.sqlite";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);
    Child host(VOVA_HOST_PROGRAM,
               {"--simulate", "--rounds", "3", "--interval", "0.2", "--history", db},
               dir / "out", dir / "err");
    const bool told = tooltest::eventually(
        [&] { return host.err().find("database is locked; waiting for it") != std::string::npos; },
        kLimit);
    std::this_thread::sleep_for(3s);  // past the store's own busy timeout (2 s) once more
    const bool still_running = !host.wait_for(0ms);
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_TRUE(told) << host.err();
    EXPECT_TRUE(still_running) << host.err();

    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 0) << host.err();
    EXPECT_EQ(lines_with(host.err(), "waiting for it").size(), 1u) << host.err();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM history", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 3) << "one row a round";
    sqlite3_finalize(count);
    sqlite3_close(reader);
}

// A pseudo-terminal that only root may open.
struct RootOnlyTerminal {
    int master = -1;
    std::string path;
    RootOnlyTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 0600) != 0) path.clear();
    }
    ~RootOnlyTerminal() {
        if (master >= 0) close(master);
    }
};

// What no waiting mends ends the run at its start with status 2 and one
// line naming the option, before anything is written.
void expect_refused_at_start(const std::string& program, std::vector<std::string> args,
                             const std::string& says, const TempDir& dir) {
    args.insert(args.end(), {"--records", dir / "records", "--rounds", "1"});
    Child host(program, args, dir / "out", dir / "err");
    const auto exit = host.wait_for(kLimit);
    ASSERT_TRUE(exit) << "still running";
    EXPECT_EQ(exit->code, 2) << host.err();
    const auto lines = tooltest::lines_of(host.err());
    ASSERT_EQ(lines.size(), 1u) << host.err();
    EXPECT_EQ(lines[0].rfind(says, 0), 0u) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(dir / "records")) << "made before the refusal";
}

// Each row: a fault no waiting mends, and the line that names it.
TEST(StartFaults, PermanentFaultsAreBadInput) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"not a tty", {"--serial", "/dev/null"}, "vova-host: --serial /dev/null: not a serial device"},
        {"a device in a folder that is not there",
         {"--serial", dir / "none/ttyUSB-nowhere"},
         "vova-host: --serial " + dir / "none/ttyUSB-nowhere" + ": no such device, and no folder " +
             dir / "none" + " for it to appear in"},
        {"a history database in a folder that is not there",
         {"--simulate", "--history", dir / "none/history.sqlite"},
         "vova-host: --history " + dir / "none/history.sqlite" + ": no folder " + dir / "none" +
             " for it"},
        {"a name that does not resolve",
         {"--tcp", "no-such-cabinet.invalid:502"},
         "vova-host: --tcp no-such-cabinet.invalid:502: cannot resolve no-such-cabinet.invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused_at_start(VOVA_HOST_PROGRAM, c.args, c.says, dir);
    }
}

// The program, the stand-in host library and the plugin copied into a
// folder that everyone may enter, for a run as another user: the build
// tree may sit in a folder only its owner enters.
struct ProgramForAnyone {
    TempDir dir;
    std::string program;
    std::string why_not;  // empty when the copy runs as nobody

    ProgramForAnyone() {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec, error);
        for (const fs::path from : {VOVA_HOST_PROGRAM, VOVA_FRAMEWORK_LIBRARY, VOVA_PLUGIN_PATH})
            if (!error) fs::copy_file(from, dir.path() / from.filename(), error);
        program = (dir.path() / fs::path(VOVA_HOST_PROGRAM).filename()).string();
        if (error) {
            why_not = "cannot copy the program for another user: " + error.message();
            return;
        }
        // Every folder above the copy must be open to others too.
        Child probe("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                     "LD_LIBRARY_PATH=" + dir.path().string(), program, "--version"},
                    dir / "probe.out", dir / "probe.err");
        const auto exit = probe.wait_for(kLimit);
        if (!exit || exit->code != 0)
            why_not = "the user nobody cannot run a copy in " + dir.path().string() + ": " +
                      probe.err();
    }
};

// A serial device the user may not open is bad input too, told with the
// system's reason; run as nobody, since root opens anything.
TEST(StartFaults, DeviceItMayNotOpenIsBadInput) {
    if (geteuid() != 0 || emulated() || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and a native build, to run vova-host as nobody";
    RootOnlyTerminal terminal;
    if (terminal.path.empty()) GTEST_SKIP() << "no pseudo-terminal could be made root's alone";
    const ProgramForAnyone copy;
    if (!copy.why_not.empty()) GTEST_SKIP() << copy.why_not;
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);  // nobody may write
    expect_refused_at_start("/usr/bin/setpriv",
                            {"--reuid=65534", "--regid=65534", "--clear-groups", "env",
                             "LD_LIBRARY_PATH=" + copy.dir.path().string(), copy.program,
                             "--serial", terminal.path},
                            "vova-host: --serial " + terminal.path + ": Permission denied", dir);
}

}  // namespace
