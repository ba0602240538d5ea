#include "plugin_path.h"

#include <filesystem>
#include <system_error>

namespace vh {

std::string default_plugin_path() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto folder = program.parent_path();
        // Beside the program (a build tree), or where an installed tree
        // keeps its plugins: bin/vova-host and lib/vova/plugins/vova.so.
        for (const auto& candidate :
             {folder / "vova.so", folder.parent_path() / "lib/vova/plugins/vova.so"}) {
            if (std::filesystem::exists(candidate, error)) return candidate.string();
        }
    }
    return VOVA_BUILT_PLUGIN;
}

}  // namespace vh
