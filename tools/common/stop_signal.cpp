#include "stop_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace tool {

namespace {

volatile std::sig_atomic_t g_stop = 0;  // the signal's number
// The lines a stop cuts, one a slot (a site polls several lines at once),
// and a copy of each kept while it is cut; both as the descriptor + 1, so
// that 0 is none.
constexpr int kLineSlots = 64;
std::atomic<bool> g_slot_taken[kLineSlots];
volatile std::sig_atomic_t g_line_fd[kLineSlots];
volatile std::sig_atomic_t g_saved_fd[kLineSlots];
// The thread waiting on each slot's line: woken by kWakeSignal when another
// thread took the stop, so that its wait (which started on the line before
// it was cut) is begun again, on the cut line.
pthread_t g_slot_thread[kLineSlots];
constexpr int kWakeSignal = SIGURG;

extern "C" void on_wake_signal(int) {}
// The read end of a pipe whose write end is closed: always at end of file.
int g_ended_fd = -1;
pthread_t g_poller;
volatile std::sig_atomic_t g_have_poller = 0;

// Raised by SIGHUP; an atomic that needs no lock is safe in a handler.
std::atomic<int> g_reopen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the reopen flag is set in a handler");

extern "C" void on_reopen_signal(int) { g_reopen.store(1); }

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (g_have_poller != 0 && pthread_equal(pthread_self(), g_poller) == 0) {
        pthread_kill(g_poller, signal_number);
        errno = saved_errno;
        return;
    }
    if (g_stop != 0) _exit(128 + signal_number);
    g_stop = signal_number;
    for (int i = 0; i < kLineSlots && g_ended_fd >= 0; ++i) {
        const int line = g_line_fd[i] - 1;
        if (line < 0 || g_saved_fd[i] != 0) continue;
        const int copy = dup(line);
        if (copy < 0) continue;  // no copy to put it back from: left uncut
        g_saved_fd[i] = copy + 1;
        dup2(g_ended_fd, line);
        if (pthread_equal(pthread_self(), g_slot_thread[i]) == 0)
            pthread_kill(g_slot_thread[i], kWakeSignal);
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
    struct sigaction wake {};
    wake.sa_handler = on_wake_signal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no restart: the waiting call returns early
    sigaction(kWakeSignal, &wake, nullptr);
}

void catch_reopen_signal() {
    struct sigaction action {};
    action.sa_handler = on_reopen_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // nothing is to be cut short
    sigaction(SIGHUP, &action, nullptr);
}

bool reopen_requested() { return g_reopen.exchange(0) != 0; }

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
    for (int i = 0; i < kLineSlots; ++i) {
        if (g_slot_taken[i].exchange(true)) continue;
        slot_ = i;
        g_slot_thread[i] = pthread_self();
        g_saved_fd[i] = 0;
        g_line_fd[i] = fd + 1;
        return;
    }
    // Every slot taken: this wait is not cut short, only bounded by its timeout.
}

CutOnStop::~CutOnStop() {
    if (slot_ < 0) return;
    const int line = g_line_fd[slot_] - 1;
    g_line_fd[slot_] = 0;
    const int saved = g_saved_fd[slot_] - 1;
    if (saved >= 0) {
        dup2(saved, line);
        close(saved);
        g_saved_fd[slot_] = 0;
    }
    g_slot_taken[slot_].store(false);
}

bool CutOnStop::cut() const { return slot_ >= 0 && g_saved_fd[slot_] != 0; }

}  // namespace tool
