#pragma once
// Published records as raw files, one per publication, named so that they
// sort in publication order: vova-00000001.rec, vova-00000002.rec, ...
// A directory that already holds records is continued after the last one.

#include <filesystem>
#include <string>

namespace vh {

class RecordFiles {
public:
    // Creates the directory when needed; throws tool::InputError.
    explicit RecordFiles(const std::filesystem::path& directory);

    // Throws tool::InputError when the file cannot be written.
    std::filesystem::path write(const std::string& image);

private:
    std::filesystem::path directory_;
    unsigned long next_ = 1;
};

}  // namespace vh
