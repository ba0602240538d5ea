#pragma once
// Published records as raw files, one per publication, named so that they
// sort in publication order, in plain `ls` order too: the number has 20
// digits, enough for every value of the 64-bit counter,
// vova-00000000000000000001.rec, vova-00000000000000000002.rec, ...
// A directory that already holds records is continued after the highest
// number there, whatever its width (earlier runs named them with 8 digits,
// vova-00000001.rec, and past 99999999 with more).
//
// With a number to keep, only the newest that many record files stay: the
// oldest (the lowest numbers, of either width) are removed as new ones are
// written, and at start.
//
// The directory is locked for the run (output_lock.h). Each record is
// written whole to a temporary file (.vova-XXXXXX.tmp) and then given its
// name, never over a file already there: a reader sees whole records or
// none. Temporary files of a run that was killed are removed at start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_lock.h"
#include "round/kept_ring.h"
#include "round/round_output.h"

namespace vh {

// --records and --records-keep, or a site file's records and records-keep.
struct RecordSettings {
    std::string folder;      // empty: no record files
    std::uint64_t keep = 0;  // record files kept (in each cabinet's folder); 0: all
};

// One of the round's outputs: each record a round published, not one
// restored from history.
class RecordFiles : public RoundOutput {
public:
    // Creates the directory when needed (not the folders above it) and
    // locks it; `keep` record files are kept, 0: all of them. Throws
    // tool::InputError.
    explicit RecordFiles(const std::filesystem::path& directory, std::uint64_t keep = 0);

    // False when the record could not be written (the reason in
    // last_error(); nothing of it is left in the directory). The names are
    // built in buffers kept from write to write: once warm, a write
    // allocates nothing.
    bool write(const std::string& image);
    // The file the last write made.
    const std::string& last_written() const { return path_; }
    const std::string& last_error() const { return last_error_; }

    static constexpr WriteKind kWrites{"records", "record files"};
    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

private:
    // Removes the oldest files beyond the number kept; false when one could
    // not be removed (the reason in last_error()).
    bool drop_oldest();

    struct Kept {
        std::uint64_t number = 0;
        std::string name;
    };

    std::filesystem::path directory_;
    std::string folder_;  // directory_ and a slash, for the names below
    std::uint64_t keep_ = 0;
    std::optional<OutputLock> lock_;
    std::uint64_t next_ = 1;
    // With a number to keep: the record files there, oldest first.
    KeptRing<Kept> kept_;
    std::string temp_;  // the file being written, before it is named
    std::string path_;  // the name tried, then the file written
    std::string oldest_;  // the file beyond the number kept, removed
    std::string last_error_;
};

}  // namespace vh
