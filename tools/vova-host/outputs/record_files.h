#pragma once
// Published records as raw files, one per publication, named so that they
// sort in publication order: vova-00000001.rec, vova-00000002.rec, ...
// A directory that already holds records is continued after the last one.
//
// The directory is locked for the run (output_lock.h). Each record is
// written whole to a temporary file (.vova-XXXXXX.tmp) and then given its
// name, never over a file already there: a reader sees whole records or
// none. Temporary files of a run that was killed are removed at start.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_lock.h"
#include "round/round_output.h"

namespace vh {

// One of the round's outputs: each record a round published, not one
// restored from history.
class RecordFiles : public RoundOutput {
public:
    // Creates the directory when needed and locks it; throws tool::InputError.
    explicit RecordFiles(const std::filesystem::path& directory);

    // The file written, or nothing when it could not be (the reason in
    // last_error(); nothing of it is left in the directory).
    std::optional<std::filesystem::path> write(const std::string& image);
    const std::string& last_error() const { return last_error_; }

    void round_ended(const RoundEnd& end, std::vector<WriteFailure>& failures) override;

private:
    std::filesystem::path directory_;
    std::optional<OutputLock> lock_;
    unsigned long next_ = 1;
    std::string last_error_;
};

}  // namespace vh
