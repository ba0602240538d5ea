// The serial line's settings read back after opening, against those asked
// for: a driver that keeps another speed or framing without a word is
// caught, and a pseudo-terminal, which has no framing of its own, is judged
// by its speed and stop bits only.

#include <gtest/gtest.h>

#include <termios.h>

#include <string>

#include "line/modbus_link.h"
#include "line/serial_line.h"

namespace {

termios line_at(speed_t speed, tcflag_t cflag) {
    termios line{};
    line.c_cflag = cflag;
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
    return line;
}

vh::SerialEndpoint asked(int baud, char parity, int data_bits = 8, int stop_bits = 1) {
    vh::SerialEndpoint endpoint;
    endpoint.baud = baud;
    endpoint.parity = parity;
    endpoint.data_bits = data_bits;
    endpoint.stop_bits = stop_bits;
    return endpoint;
}

// Each row: the line as read back, what was asked, and what is said of it.
TEST(SerialLine, ReadBackSettingsAgainstThoseAsked) {
    const struct {
        const char* name;
        termios line;
        vh::SerialEndpoint asked;
        bool pseudo_terminal;
        std::string says;  // "" when the line is as asked
    } cases[] = {
        {"as asked, 8N1", line_at(B9600, CS8), asked(9600, 'N'), false, ""},
        {"as asked, 7E2", line_at(B19200, CS7 | PARENB | CSTOPB), asked(19200, 'E', 7, 2), false,
         ""},
        {"another speed", line_at(B9600, CS8), asked(115200, 'N'), false,
         "the line runs at 9600 8N1, not 115200 8N1"},
        {"odd parity kept", line_at(B9600, CS8 | PARENB | PARODD), asked(9600, 'E'), false,
         "the line runs at 9600 8O1, not 9600 8E1"},
        {"parity dropped", line_at(B9600, CS8), asked(9600, 'O'), false,
         "the line runs at 9600 8N1, not 9600 8O1"},
        {"pseudo-terminal without parity", line_at(B9600, CS8), asked(9600, 'E', 7), true, ""},
        {"pseudo-terminal at another speed", line_at(B9600, CS8), asked(38400, 'N'), true,
         "the line runs at 9600 8N1, not 38400 8N1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vh::line_mismatch(c.line, c.asked, c.pseudo_terminal), c.says);
    }
}

// Only speeds the driver has are taken; libmodbus would quietly use 9600
// for any other.
TEST(SerialLine, SupportedSpeeds) {
    for (const int baud : {50, 1200, 9600, 19200, 115200, 4000000})
        EXPECT_TRUE(vh::is_supported_baud(baud)) << baud;
    for (const int baud : {0, -9600, 12345, 9601, 4000001})
        EXPECT_FALSE(vh::is_supported_baud(baud)) << baud;
}

}  // namespace
