/*
 * Keeps a numbered series of binary files in one directory. The constructor makes the directory
 * and scans it once for the highest number in use, and each write takes the next number. The
 * counter moves on only after a file has closed without error, so a failed write leaves its number
 * to the next call, which truncates whatever was left under that name.
 */
#include "record_files.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "json_file.h"

namespace vh {

namespace {

constexpr const char* kPrefix = "vova-";
constexpr const char* kSuffix = ".rec";
constexpr std::size_t kDigits = 8;

// The number in a record file's name, or 0 for any other name.
unsigned long number_of(const std::string& name) {
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    // The exact length, 5 + 8 + 4 = 17 characters, is tested first, so the subtraction that finds
    // the suffix cannot wrap on a short name.
    if (name.size() != prefix.size() + kDigits + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string digits = name.substr(prefix.size(), kDigits);
    // With eight digits and nothing else, std::stoul cannot throw, and 99999999 fits even a 32-bit
    // unsigned long.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoul(digits);
}

}  // namespace

RecordFiles::RecordFiles(const std::filesystem::path& directory) : directory_(directory) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw tool::InputError("--records " + directory_.string() + ": " +
                               (error ? error.message() : "not a directory"));
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const unsigned long number = number_of(entry.path().filename().string());
        // Directory order is unspecified, hence a running maximum: vova-00000007.rec makes next_
        // 8, while a foreign name gives 0 and changes nothing.
        if (number >= next_) next_ = number + 1;
    }
}

std::filesystem::path RecordFiles::write(const std::string& image) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%0*lu%s", kPrefix, static_cast<int>(kDigits), next_,
                  kSuffix);
    const std::filesystem::path path = directory_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffer, so an error in the last bytes shows in the test below.
    out.close();
    if (!out) throw tool::InputError("cannot write " + path.string());
    ++next_;
    return path;
}

}  // namespace vh
