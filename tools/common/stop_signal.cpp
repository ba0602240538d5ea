#include "stop_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace tool {

namespace {

volatile std::sig_atomic_t g_stop = 0;  // the signal's number
// The line a stop cuts, and a copy of it kept while it is cut.
volatile std::sig_atomic_t g_line_fd = -1;
volatile std::sig_atomic_t g_saved_fd = -1;
// The read end of a pipe whose write end is closed: always at end of file.
int g_ended_fd = -1;
pthread_t g_poller;
volatile std::sig_atomic_t g_have_poller = 0;

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (g_have_poller != 0 && pthread_equal(pthread_self(), g_poller) == 0) {
        pthread_kill(g_poller, signal_number);
        errno = saved_errno;
        return;
    }
    if (g_stop != 0) _exit(128 + signal_number);
    g_stop = signal_number;
    const int line = g_line_fd;
    if (line >= 0 && g_ended_fd >= 0 && g_saved_fd < 0) {
        g_saved_fd = dup(line);
        dup2(g_ended_fd, line);
    }
    errno = saved_errno;
}

constexpr auto kSlice = std::chrono::milliseconds(20);

}  // namespace

void catch_stop_signals() {
    if (g_ended_fd < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            close(ends[1]);
            g_ended_fd = ends[0];
        }
    }
    g_poller = pthread_self();
    g_have_poller = 1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = 0;  // no restart: a blocking call returns early
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() { return g_stop != 0; }

int stop_signal_number() { return g_stop; }

void request_stop() { g_stop = SIGTERM; }

bool sleep_unless_stopped(std::chrono::steady_clock::duration duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
    }
    return false;
}

CutOnStop::CutOnStop(int fd) {
    g_saved_fd = -1;
    g_line_fd = fd;
}

CutOnStop::~CutOnStop() {
    const int line = g_line_fd;
    g_line_fd = -1;
    const int saved = g_saved_fd;
    if (saved >= 0) {
        dup2(saved, line);
        close(saved);
        g_saved_fd = -1;
    }
}

bool CutOnStop::cut() const { return g_saved_fd >= 0; }

}  // namespace tool
