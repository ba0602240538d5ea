#pragma once
// A connected stream socket whose far end is this program, carried in
// memory: the link (libmodbus and vova-host's own code) gets a descriptor
// and makes its usual system calls on it — send, recv, select, ppoll, read,
// shutdown, close — which memory_socket.cpp answers without the kernel, by
// defining those functions in the program in place of the C library's. Every
// other descriptor goes on to the C library (through AddressSanitizer's
// interceptor of the call where it has one, so that its checks stay).
//
// It behaves as one end of a socketpair would towards a peer that runs in
// the same thread (the scripted slave): what the peer wrote is there at
// once; each write of the peer is a part of its own, and a read returns no
// more than the rest of the part it is in, so a reply written in small
// writes arrives in parts whatever the reader asks for; after the peer hung
// up, what it wrote is still read, then end of file, and a write fails with
// EPIPE. A wait (select, ppoll) for a connection with nothing to read ends at
// once as timed out, since the peer cannot write meanwhile; a blocking read of
// such a connection would wait for ever, and ends the run as a fault.
//
// One at a time, for the program's main thread.

#include <cstddef>
#include <deque>
#include <string>

namespace fuzz {

class MemorySocket {
public:
    // Reserves a descriptor number for the connections (one open of
    // /dev/null, kept for the run).
    MemorySocket();
    ~MemorySocket();
    MemorySocket(const MemorySocket&) = delete;
    MemorySocket& operator=(const MemorySocket&) = delete;

    // A new connection, nothing written either way; the descriptor the
    // link owns until it closes it. The previous one must have been closed.
    int connect();

    // The peer's side.
    // Takes up to n bytes of what the link wrote; how many there were.
    std::size_t take_written(unsigned char* out, std::size_t n);
    // Sends bytes for the link to read: in one write, or (piece > 0) in
    // writes of `piece` bytes.
    void write(const std::string& bytes, std::size_t piece = 0);
    // Hangs up: what was written is still read, then the end.
    void hang_up();
    bool hung_up() const { return hung_up_; }

    // The link's side, called by the functions standing in for the C
    // library's; each returns as the call would, with errno set.
    long link_send(const void* data, std::size_t n);
    long link_recv(void* out, std::size_t n, bool dont_wait);
    bool link_readable() const { return !parts_.empty() || hung_up_; }
    int link_shutdown();
    int link_close();
    int descriptor() const { return fd_; }
    bool link_open() const { return link_open_; }

private:
    int fd_ = -1;
    bool link_open_ = false;
    bool link_shut_ = false;
    bool hung_up_ = false;
    std::string written_;            // by the link, not yet taken
    std::deque<std::string> parts_;  // by the peer, each write a part
    std::size_t read_in_front_ = 0;  // of parts_.front()
};

}  // namespace fuzz
