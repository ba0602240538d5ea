#pragma once
// Runs the tools as separate processes, as a user would: arguments, standard
// output and error captured in files, a deadline on every wait. Under a
// cross build's emulator the programs are started through it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "endpoint.h"

namespace tooltest {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of `text` that hold `part`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(text))
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// The emulator or checker that runs target programs, as ctest gives it in
// VOVA_TEST_LAUNCHER (none natively, or when the test runs by hand), its
// words separated by '|'.
inline std::vector<std::string> launcher() {
    std::vector<std::string> words;
    const char* given = std::getenv("VOVA_TEST_LAUNCHER");
    const std::string text = given != nullptr ? given : "";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('|', start);
        const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
        if (!word.empty()) words.push_back(word);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

struct Exit {
    int code = -1;   // exit status, when it exited
    int signal = 0;  // the signal that ended it, when one did
};

class Child {
public:
    // `native`: a program of the build machine (e.g. socat), never started
    // through the emulator.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::string& out_path, const std::string& err_path, bool native = false)
        : out_path_(out_path), err_path_(err_path) {
        std::vector<std::string> words = native ? std::vector<std::string>() : launcher();
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        name_ = program.substr(program.rfind('/') + 1);
        if (pid_ > 0) children().push_back(this);
    }

    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(10));
        }
        auto& all = children();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (*it == this) {
                all.erase(it);
                break;
            }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !exit_; }
    // A signal sent: but for SIGHUP (vova-host's signal to reopen its logs),
    // SIGSTOP and SIGCONT (a pause) the test means it to end, so waits go on
    // past its end.
    void send(int sig) {
        if (!running()) return;
        if (sig != SIGHUP && sig != SIGSTOP && sig != SIGCONT) stopped_by_test_ = true;
        ::kill(pid_, sig);
    }

    // The way it ended, or nothing when it is still running at the deadline.
    std::optional<Exit> wait_for(std::chrono::milliseconds limit) {
        if (exit_ || pid_ <= 0) return exit_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                Exit e;
                if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
                exit_ = e;
                return exit_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string out() const { return read_text(out_path_); }
    std::string err() const { return read_text(err_path_); }

    // Every child started and not yet destroyed, in start order.
    static std::vector<Child*>& children() {
        static std::vector<Child*> all;
        return all;
    }
    // Whether a wait for something else should end when this child does: it
    // is running, and the test has sent it no signal.
    bool watched() { return !stopped_by_test_ && !wait_for(std::chrono::milliseconds(0)); }
    // How it ended and what it said, for a failure message.
    std::string ending() const {
        std::ostringstream text;
        text << name_ << " (pid " << pid_ << ") ended";
        if (exit_ && exit_->signal != 0) text << " by signal " << exit_->signal;
        if (exit_ && exit_->signal == 0) text << " with status " << exit_->code;
        text << "; its standard output:\n" << out() << "\nits standard error:\n" << err();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    std::string name_;
    bool stopped_by_test_ = false;
    std::string out_path_;
    std::string err_path_;
    std::optional<Exit> exit_;
};

// Waits until `condition` holds or the deadline passes; true when it held.
// A program that was running when the wait began and ends during it, with
// no signal from the test, ends the wait at once: what the test waits for
// will not come from it. Its status and output go to standard error.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Child*> watched;
    for (Child* child : Child::children())
        if (child->watched()) watched.push_back(child);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (Child* child : watched) {
            const auto& all = Child::children();
            if (std::find(all.begin(), all.end(), child) == all.end() || child->watched())
                continue;
            if (condition()) return true;
            std::cerr << "while waiting, " << child->ending() << std::endl;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The port a server started as a Child (vova-sim on port 0) says it listens
// on, in the first line it prints; empty if it says nothing within `limit`.
inline std::string listening_port(const Child& server, std::chrono::milliseconds limit) {
    std::string port;
    eventually(
        [&] {
            const auto lines = lines_of(server.out());
            if (lines.empty()) return false;
            port = port_of(lines.front());
            return true;
        },
        limit);
    return port;
}

}  // namespace tooltest
