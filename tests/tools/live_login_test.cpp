// Logins to the live page (--http-config with users): what a checked login
// is remembered as, and how an address that keeps failing is refused.

#include <gtest/gtest.h>

#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "child_process.h"
#include "http_client.h"
#include "live/web_config.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tooltest::Child;
using tooltest::Connection;
using tooltest::TempDir;

constexpr auto kLimit = 60s;

// A bcrypt hash of `password` made with libxcrypt directly, at the lowest
// cost (the cost changes nothing here but time).
std::string bcrypt(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting) == nullptr) return {};
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* hash = crypt_r(password.c_str(), setting, &data);
    return hash == nullptr ? std::string() : std::string(hash);
}

// "Basic BASE64(user:password)".
std::string basic(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return "Basic " + encoded;
}

// A header that passed is remembered, but only that very header and only for
// a while: a wrong password after a right one (same user, another user's
// password, the right one with a character more) is still checked and
// refused, and the right one is checked again once kRememberFor is over.
TEST(BasicAuthMemory, RemembersOnlyTheHeaderThatPassed) {
    vh::BasicAuth auth({{"operator", bcrypt("s3cret")}, {"prometheus", bcrypt("scrape")}});
    const vh::BasicAuth::Clock::time_point start{std::chrono::hours(1000)};
    const std::string right = basic("operator", "s3cret");
    EXPECT_FALSE(auth.remembered(right, start));
    ASSERT_TRUE(auth.allows(right, start));
    EXPECT_TRUE(auth.remembered(right, start + 1s));

    const struct {
        const char* what;
        std::string header;
    } wrong[] = {
        {"a wrong password", basic("operator", "s3cre")},
        {"the right password and more", basic("operator", "s3cret!")},
        {"another user's password", basic("operator", "scrape")},
        {"the password under another user", basic("prometheus", "s3cret")},
        {"an unknown user", basic("nobody", "s3cret")},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(auth.remembered(c.header, start + 2s));
        EXPECT_FALSE(auth.allows(c.header, start + 2s));
        EXPECT_FALSE(auth.remembered(c.header, start + 3s)) << "a refused header was remembered";
    }
    EXPECT_TRUE(auth.remembered(right, start + 3s)) << "a refusal made the right login forgotten";

    const auto later = start + vh::BasicAuth::kRememberFor;
    EXPECT_FALSE(auth.remembered(right, later)) << "remembered past kRememberFor";
    EXPECT_TRUE(auth.allows(right, later));
    EXPECT_TRUE(auth.remembered(right, later + 1s));
}

// vova-sim on a free port and vova-host polling it over TCP, with users over
// plain HTTP, the page on loopback.
struct LoginRun {
    std::unique_ptr<Child> sim;
    std::unique_ptr<Child> host;
    int port = 0;

    LoginRun(const TempDir& dir, const std::string& users) {
        const std::string config = dir / "web.yml";
        std::ofstream(config) << "basic_auth_users:\n" << users;
        sim = std::make_unique<Child>(VOVA_SIM_PROGRAM, std::vector<std::string>{"--tcp", "127.0.0.1:0"},
                                      dir / "sim.out", dir / "sim.err");
        const std::string sim_port = tooltest::listening_port(*sim, kLimit);
        if (sim_port.empty()) return;
        host = std::make_unique<Child>(
            VOVA_HOST_PROGRAM,
            std::vector<std::string>{"--tcp", "127.0.0.1:" + sim_port, "--interval", "0.5", "--http",
                                     "127.0.0.1:0", "--http-config", config},
            dir / "host.out", dir / "host.err");
        const std::string marker = "live page on http://127.0.0.1:";
        tooltest::eventually(
            [&] {
                const std::string out = host->out() + host->err();
                const std::size_t at = out.find(marker);
                if (at == std::string::npos) return false;
                port = std::stoi(out.substr(at + marker.size()));
                return true;
            },
            kLimit);
    }

    // GET /api/view from loopback address `from` with `authorization`.
    tooltest::HttpResponse get(const char* from, const std::string& authorization) const {
        Connection connection(port, 0, from);
        if (!connection.send("GET /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                             authorization + "\r\nConnection: close\r\n\r\n"))
            return {};
        std::string text;
        connection.receive(text, [](const std::string&) { return false; }, 10s);
        const auto response = tooltest::parse_response(text);
        return response ? *response : tooltest::HttpResponse{};
    }
};

// Five wrong passwords from one address within the window, and its next
// attempt is answered 429 with a Retry-After of at most the window, the
// right password included (no further guess is checked); another address
// is not held by it: its right password is answered 200, its wrong one 401.
TEST(LoginLimits, AnAddressThatKeepsFailingWaitsAndNoOtherDoes) {
    TempDir dir;
    LoginRun run(dir, "  operator: " + bcrypt("s3cret") + "\n");
    ASSERT_NE(run.port, 0) << (run.host ? run.host->err() : run.sim->err());
    const std::string right = basic("operator", "s3cret");
    const std::string wrong = basic("operator", "guess");
    ASSERT_EQ(run.get("127.0.0.2", right).status, 200);
    for (int attempt = 1; attempt <= 5; ++attempt)
        ASSERT_EQ(run.get("127.0.0.2", wrong).status, 401) << "attempt " << attempt;
    for (const std::string* header : {&wrong, &right}) {
        const tooltest::HttpResponse refused = run.get("127.0.0.2", *header);
        EXPECT_EQ(refused.status, 429) << (header == &right ? "right" : "wrong");
        const int wait = refused.headers.count("retry-after") ? std::stoi(refused.headers.at("retry-after")) : 0;
        EXPECT_GE(wait, 1);
        EXPECT_LE(wait, 30);
    }
    EXPECT_EQ(run.get("127.0.0.1", right).status, 200);
    EXPECT_EQ(run.get("127.0.0.1", wrong).status, 401);
    EXPECT_EQ(run.get("127.0.0.1", right).status, 200);

    // The checks ran on threads that yield to the rest: a thread's nice value
    // (the 19th field of /proc/PID/task/TID/stat) 10 above the main thread's
    // (whatever nice the suite itself runs at).
    const std::string tasks = "/proc/" + std::to_string(run.host->pid()) + "/task/";
    const auto nice_of = [](const std::filesystem::path& task) {
        std::ifstream stat(task / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {}
        return std::stoi(field);
    };
    const int main_nice = nice_of(tasks + std::to_string(run.host->pid()));
    std::vector<int> nice;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) nice.push_back(nice_of(task.path()));
    if (main_nice < 19) {
        EXPECT_NE(std::find(nice.begin(), nice.end(), std::min(main_nice + 10, 19)), nice.end())
            << "no checker 10 below the main thread's priority (" << main_nice << ")";
    }
}

}  // namespace
