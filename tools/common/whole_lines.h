#pragma once
// Lines written whole. A program whose threads write to one file (a site's
// polling threads, each with its console lines, its plugin's own lines and
// its frame trace) hands each stream a WholeLines buffer over the file's:
// every thread makes its line apart, and the line goes on to the file in
// one write when it ends, under one lock for the process, so that no two
// lines ever mix, whichever streams and threads they came through.
//
// A line the file does not take whole fails the stream, as a failed write
// to the file itself would.
//
// A buffer made `tagged` begins each line with the words the writing thread
// has set (LineTag), e.g. the cabinet whose device call printed it.

#include <atomic>
#include <streambuf>
#include <string>

namespace tool {

class WholeLines : public std::streambuf {
public:
    WholeLines(std::streambuf* target, bool tagged = false) : target_(target), tagged_(tagged) {}
    ~WholeLines() override;
    WholeLines(const WholeLines&) = delete;
    WholeLines& operator=(const WholeLines&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    std::string& pending();
    void hand_on(std::string& line);

    std::streambuf* target_;
    bool tagged_;
    std::atomic<bool> failed_{false};  // the file took a line in part or not at all
};

// The words each line a tagged buffer takes from this thread begins with,
// while the tag lives ("c2: "); empty: none. Tags nest, the inner one
// counting.
class LineTag {
public:
    explicit LineTag(std::string words);
    ~LineTag();
    LineTag(const LineTag&) = delete;
    LineTag& operator=(const LineTag&) = delete;

    // This thread's words now.
    static const std::string& current();

private:
    std::string saved_;
};

}  // namespace tool
