#pragma once
// The built vova.so, loaded once per program as the host loads it. The
// program names the file with VOVA_PLUGIN_PATH.

#include "host_standin/plugin_library.h"

namespace harness {

inline host::PluginLibrary& plugin() {
    static host::PluginLibrary library(VOVA_PLUGIN_PATH);
    return library;
}

}  // namespace harness
