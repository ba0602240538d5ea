/*
 * Maps baud numbers to termios speed codes and back through one table, and compares the settings
 * of an open line with those asked for. line_mismatch decodes both speeds and the control flags
 * with the small helpers, excuses a pseudo-terminal from part of the comparison, and words a
 * message only when something differs. Nothing here changes a line: the caller hands in a termios
 * it has already filled.
 */
#include "line/serial_line.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include "line/link_settings.h"

namespace vh {

namespace {

struct Speed {
    int baud;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The device numbers of pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned int kFirstPtySlaveMajor = 136;
constexpr unsigned int kLastPtySlaveMajor = 143;

// 0 for a code no speed has.
int baud_of(speed_t code) {
    // B0, the hang-up code, has no row in the table, so it too reads as 0.
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.baud;
    return 0;
}

int data_bits_of(tcflag_t cflag) {
    // The size is a field of several bits, so it is masked out and compared whole; a single-bit
    // test could not tell CS8 from CS6 or CS7. CS8 is what reaches the default.
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

char parity_of(tcflag_t cflag) {
    // PARENB is tested first because PARODD means nothing while parity is off: a leftover PARODD
    // still gives 'N'.
    if ((cflag & PARENB) == 0) return 'N';
    return (cflag & PARODD) != 0 ? 'O' : 'E';
}

std::string framing(int baud, int data_bits, char parity, int stop_bits) {
    return std::to_string(baud) + " " + std::to_string(data_bits) + parity +
           std::to_string(stop_bits);
}

}  // namespace

bool is_supported_baud(int baud) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) return true;
    return false;
}

std::string supported_bauds() {
    std::string text;
    for (const Speed& s : kSpeeds) text += (text.empty() ? "" : ", ") + std::to_string(s.baud);
    return text;
}

bool is_pseudo_terminal(int fd) {
    struct stat status {};
    // st_rdev is a device number only for device files, so anything else is turned away before its
    // major is looked at. A failed fstat also answers false.
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned int number = major(status.st_rdev);
    return number >= kFirstPtySlaveMajor && number <= kLastPtySlaveMajor;
}

std::string line_mismatch(const termios& line, const SerialEndpoint& asked, bool pseudo_terminal) {
    const int in = baud_of(cfgetispeed(&line));
    const int out = baud_of(cfgetospeed(&line));
    const int data_bits = data_bits_of(line.c_cflag);
    const char parity = parity_of(line.c_cflag);
    const int stop_bits = (line.c_cflag & CSTOPB) != 0 ? 2 : 1;
    // A pseudo-terminal carries bytes, not characters: it keeps 8 data bits
    // and no parity whatever it is asked.
    const bool framed_as_asked =
        pseudo_terminal || (data_bits == asked.data_bits && parity == asked.parity);
    // Stop bits are compared on a pseudo-terminal as well; just data bits and parity are excused.
    if (in == asked.baud && out == asked.baud && framed_as_asked && stop_bits == asked.stop_bits)
        return std::string();
    // The sending speed leads and the receiving speed is added only when it differs: out 9600, in
    // 19200 with 8E1 gives "9600 8E1 (receiving at 19200)". A speed missing from the table shows
    // as 0.
    std::string runs = framing(out, data_bits, parity, stop_bits);
    if (in != out) runs += " (receiving at " + std::to_string(in) + ")";
    return "the line runs at " + runs + ", not " +
           framing(asked.baud, asked.data_bits, asked.parity, asked.stop_bits);
}

}  // namespace vh
