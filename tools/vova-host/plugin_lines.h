#pragma once
// The plugin writes its own console lines to std::cout. While the host has
// standard output for itself (a check's report, a run's JSON lines), they
// are set aside: sent to another stream buffer for as long as this lives.

#include <iostream>

namespace vh {

class PluginLinesAside {
public:
    // `to`: where the plugin's lines go; nullptr: nowhere (they fail
    // quietly, as on a closed file).
    explicit PluginLinesAside(std::streambuf* to) : saved_(std::cout.rdbuf(to)) {}
    ~PluginLinesAside() { std::cout.rdbuf(saved_); }
    PluginLinesAside(const PluginLinesAside&) = delete;
    PluginLinesAside& operator=(const PluginLinesAside&) = delete;

private:
    std::streambuf* saved_;
};

}  // namespace vh
