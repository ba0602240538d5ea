#pragma once
// Looking at published records: the files a run wrote, the host's time
// stamp, and little-endian values at record offsets.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace tooltest {

// The record files (*.rec) in a directory, in name order.
inline std::vector<std::string> record_files(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() == ".rec") names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline uint32_t le32_at(const std::string& image, std::size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image[offset + i]);
    return v;
}

inline uint16_t le16_at(const std::string& image, std::size_t offset) {
    return static_cast<uint16_t>(static_cast<unsigned char>(image[offset]) |
                                 static_cast<unsigned char>(image[offset + 1]) << 8);
}

inline float float_at(const std::string& image, std::size_t offset) {
    const uint32_t bits = le32_at(image, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Seconds between the record's time stamp (year 16-bit, month, day, hour,
// minute, second; local time) and now.
inline double stamp_age_seconds(const std::string& image, std::size_t stamp_offset) {
    std::tm when{};
    when.tm_year = le16_at(image, stamp_offset) - 1900;
    when.tm_mon = static_cast<unsigned char>(image[stamp_offset + 2]) - 1;
    when.tm_mday = static_cast<unsigned char>(image[stamp_offset + 3]);
    when.tm_hour = static_cast<unsigned char>(image[stamp_offset + 4]);
    when.tm_min = static_cast<unsigned char>(image[stamp_offset + 5]);
    when.tm_sec = static_cast<unsigned char>(image[stamp_offset + 6]);
    when.tm_isdst = -1;
    return std::difftime(std::time(nullptr), std::mktime(&when));
}

}  // namespace tooltest
