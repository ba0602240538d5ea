// vova-sim on a serial device and the pace of its replies: vova-host and
// vova-sim on the two ends of a null-modem pair of pseudo-terminals made by
// socat, and a paced reply timed byte by byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "modbus_server.h"
#include "simulated_cabinet.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tooltest::Child;
using tooltest::TempDir;

// The round's 26 reads take 26 requests of 8 bytes and replies of 5 + 2
// bytes per register: 1,715 registers in all.
constexpr double kRoundBytes = 26 * (8 + 5) + 2 * 1715;

// Two pseudo-terminals joined as by a null-modem cable.
class NullModem {
public:
    explicit NullModem(const TempDir& dir)
        : socat_("socat", {"-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"}, dir / "socat.out",
                 dir / "socat.err", true) {
        const std::regex named("PTY is (/dev/pts/[0-9]+)");
        tooltest::eventually(
            [&] {
                const std::string said = socat_.err();
                ends_.clear();
                for (std::sregex_iterator m(said.begin(), said.end(), named), end; m != end; ++m)
                    ends_.push_back((*m)[1]);
                return ends_.size() == 2 &&
                       said.find("starting data transfer loop") != std::string::npos;
            },
            10s);
    }
    ~NullModem() { socat_.send(SIGTERM); }
    bool ready() const { return ends_.size() == 2; }
    const std::string& end(int i) const { return ends_[static_cast<std::size_t>(i)]; }

private:
    Child socat_;
    std::vector<std::string> ends_;
};

double median_round_ms(const std::string& out) {
    const std::regex median("round time median ([0-9.]+) ms");
    std::smatch m;
    return std::regex_search(out, m, median) ? std::stod(m[1]) : -1.0;
}

struct LineCase {
    const char* why;
    std::vector<std::string> framing;  // for both programs
    bool paced;
    int bits_per_character;
    int baud;
};

// vova-sim serves a real serial device: vova-host polls it from the other
// end in each framing. Paced, a round takes at least the line's own time:
// the bytes of the 26 requests and replies plus a frame silence after each.
TEST(SerialLine, VovaHostPollsVovaSimAcrossANullModem) {
    const LineCase cases[] = {
        {"19,200 baud 8E1, replies at once",
         {"--baud", "19200", "--parity", "E"},
         false,
         11,
         19200},
        {"115,200 baud 8N2, paced", {"--baud", "115200", "--stop-bits", "2"}, true, 11, 115200},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        NullModem line(dir);
        ASSERT_TRUE(line.ready()) << "socat made no pair of pseudo-terminals";
        std::vector<std::string> sim_args = {"--serial", line.end(0), "--unit", "5"};
        sim_args.insert(sim_args.end(), c.framing.begin(), c.framing.end());
        if (!c.paced) sim_args.push_back("--no-pacing");
        Child cabinet(VOVA_SIM_PROGRAM, sim_args, dir / "sim.out", dir / "sim.err");
        ASSERT_TRUE(tooltest::eventually(
            [&] { return cabinet.out().find("Modbus RTU on " + line.end(0)) != std::string::npos; },
            30s))
            << cabinet.err();

        std::vector<std::string> host_args = {"--serial", line.end(1), "--unit",     "5",
                                              "--rounds", "2",         "--interval", "0"};
        host_args.insert(host_args.end(), c.framing.begin(), c.framing.end());
        Child host(VOVA_HOST_PROGRAM, host_args, dir / "out", dir / "err");
        const auto exit = host.wait_for(120s);
        ASSERT_TRUE(exit) << "still running";
        ASSERT_EQ(exit->code, 0) << host.err();
        EXPECT_NE(host.out().find("statistics: 2 rounds completed, 0 failed, 52 reads, 0 failed reads"),
                  std::string::npos)
            << host.out();
        if (c.paced) {
            const double silence_ms = c.baud > 19200 ? 1.75 : 3.5e3 * c.bits_per_character / c.baud;
            const double line_ms =
                kRoundBytes * c.bits_per_character * 1e3 / c.baud + 2 * 26 * silence_ms;
            EXPECT_GE(median_round_ms(host.out()), line_ms) << host.out();
        }
        cabinet.send(SIGTERM);
        ASSERT_TRUE(cabinet.wait_for(30s));
        EXPECT_NE(cabinet.out().find("stopped after 2 rounds, 52 requests"), std::string::npos)
            << cabinet.out();
    }
}

uint16_t crc16(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// A paced reply is on the line no sooner than a unit at that speed could
// send it: the request's 8 characters, 3.5 characters of silence, then one
// character time per byte (9,600 baud 8E1: 11 bits a character).
TEST(SerialLine, PacedReplyTakesTheLinesTime) {
    sim::SimulatedCabinet cabinet;
    const auto server = sim::serve_pty(cabinet, 1);
    server->pace_as({9600, 'E', 8, 1});
    server->start();
    const int fd = open(server->endpoint().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);

    std::vector<uint8_t> request = {0x01, 0x03, 0x02, 0x8A, 0x00, 0x0C};  // 12 at 650
    const uint16_t crc = crc16(request);
    request.push_back(crc & 0xFF);
    request.push_back(crc >> 8);
    const double char_ms = 11 * 1e3 / 9600;
    const std::size_t reply_bytes = 5 + 2 * 12;

    const auto sent = Clock::now();
    ASSERT_EQ(write(fd, request.data(), request.size()), 8);
    std::vector<double> arrivals;  // ms after the request was written, per byte
    while (arrivals.size() < reply_bytes) {
        pollfd ready{fd, POLLIN, 0};
        ASSERT_GT(poll(&ready, 1, 2000), 0) << "the reply stopped after " << arrivals.size();
        uint8_t bytes[64];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        for (ssize_t i = 0; i < n; ++i) arrivals.push_back(at);
    }
    close(fd);
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        ASSERT_GE(arrivals[i], (8 + 3.5 + static_cast<double>(i + 1)) * char_ms) << "byte " << i;
}

}  // namespace
