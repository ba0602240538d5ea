#include "plugin_path.h"

#include <filesystem>
#include <system_error>

namespace vh {

std::string default_plugin_path() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = program.parent_path() / "vova.so";
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    return VOVA_BUILT_PLUGIN;
}

}  // namespace vh
