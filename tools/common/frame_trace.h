#pragma once
// A trace of the frames a tool sends and receives, for -v/--trace: one line
// per frame on the given stream, the wall-clock time to the microsecond, the
// direction as the tool sees it ('>' sent, '<' received) and the bytes in
// hex, whatever the framing (an RTU frame with its CRC, a TCP frame with its
// header):
//
//   10:42:07.125043 > 01 03 00 64 00 2c 44 0e
//   10:42:07.171460 < 01 03 58 04 d2 ...
//   10:42:08.172001 < (Connection timed out)
//
// A tag names whose frames they are where several lines trace into one
// stream (a site: "10:42:07.125043 bus unit 2 > 01 03 ...").

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tool {

class FrameTrace {
public:
    explicit FrameTrace(std::ostream* out = nullptr) : out_(out) {}
    bool on() const { return out_ != nullptr; }
    // The words after the time of each line ("bus unit 2"); empty: none.
    void set_tag(const std::string& tag) { tag_ = tag.empty() ? tag : tag + " "; }

    void sent(const uint8_t* bytes, std::size_t n) const { frame('>', bytes, n); }
    void received(const uint8_t* bytes, std::size_t n) const { frame('<', bytes, n); }
    // Nothing (usable) came: why, in parentheses.
    void nothing_received(const std::string& why) const;

    // The line for a frame, without its time; for tests and the trace itself.
    static std::string describe(char direction, const uint8_t* bytes, std::size_t n);

private:
    void frame(char direction, const uint8_t* bytes, std::size_t n) const;
    void line(const std::string& text) const;

    std::ostream* out_;
    std::string tag_;
};

}  // namespace tool
