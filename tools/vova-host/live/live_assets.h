#pragma once
// The live page's files, built into vova-host (see cmake/EmbedFiles.cmake)
// so that the page works where the program runs, with no network.

#include <cstddef>

namespace vh {

struct LiveAsset {
    const char* path;  // as served: "/index.html", "/app.js", ...
    const unsigned char* data;
    std::size_t size;
};

extern const LiveAsset kLiveAssets[];
extern const std::size_t kLiveAssetCount;

}  // namespace vh
