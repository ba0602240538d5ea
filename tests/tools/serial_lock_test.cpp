// The serial line's UUCP lock file in a lock folder of the test's own: a
// file naming a live process keeps the line from us, one naming a process
// that is gone is taken over, and the file is named after the device a
// link leads to, as the machine's other programs name it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "line/serial_lock.h"
#include "temp_dir.h"

namespace {

using tooltest::TempDir;

// A child process that is alive until killed, or one already reaped.
struct OtherProcess {
    pid_t pid = -1;
    explicit OtherProcess(bool alive) {
        pid = fork();
        if (pid == 0) {
            if (alive) pause();
            _exit(0);
        }
        if (!alive) waitpid(pid, nullptr, 0);
    }
    ~OtherProcess() {
        if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
};

void write_lock_file(const std::string& path, long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    std::ofstream(path) << text;
}

// Each row: the process a lock file already names, and whether the line is
// then ours (the file now naming us) or refused, naming the holder.
TEST(SerialLock, ALockFileIsHonouredWhileItsProcessLives) {
    for (const bool alive : {true, false}) {
        SCOPED_TRACE(alive ? "a live process" : "a process that is gone");
        TempDir dir;
        const std::string device = dir / "ttyS-lock-test";
        std::ofstream(device).put('\n');
        const std::string lock_file = dir / vh::uucp_lock_name(device);
        ASSERT_EQ(lock_file, dir / "LCK..ttyS-lock-test");
        OtherProcess other(alive);
        ASSERT_GT(other.pid, 0);
        write_lock_file(lock_file, other.pid);
        if (alive) {
            try {
                vh::SerialLock lock(device, dir.path().string());
                ADD_FAILURE() << "a line whose lock file names a live process was taken";
            } catch (const vh::LineInUse& in_use) {
                EXPECT_NE(std::string(in_use.what()).find("in use by process " + std::to_string(other.pid)),
                          std::string::npos)
                    << in_use.what();
            }
            EXPECT_EQ(std::atol(tooltest::read_text(lock_file).c_str()), other.pid) << "the holder's file was touched";
        } else {
            {
                vh::SerialLock lock(device, dir.path().string());
                EXPECT_GE(lock.fd(), 0);
                EXPECT_EQ(std::atol(tooltest::read_text(lock_file).c_str()), static_cast<long>(getpid()));
            }
            EXPECT_FALSE(std::filesystem::exists(lock_file)) << "left behind";
        }
    }
}

// A device reached through a link (as /dev/serial/by-id/...) is locked
// under the name of the device itself, and a new device at the same path is
// not the one held.
TEST(SerialLock, TheLockFileNamesTheDeviceALinkLeadsTo) {
    TempDir dir;
    const std::string device = dir / "ttyS-real";
    const std::string link = dir / "by-id-cabinet";
    std::ofstream(device).put('\n');
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    vh::SerialLock lock(link, dir.path().string());
    EXPECT_TRUE(std::filesystem::exists(dir / "LCK..ttyS-real"));
    EXPECT_FALSE(std::filesystem::exists(dir / "LCK..by-id-cabinet"));
    EXPECT_TRUE(lock.holds(link));
    ASSERT_EQ(unlink(device.c_str()), 0);
    std::ofstream(device).put('\n');  // the device made again
    EXPECT_FALSE(lock.holds(link));
}

}  // namespace
