#pragma once
// Where vova-host finds the plugin when --plugin is not given.

#include <string>

namespace vh {

// vova.so in the program's own directory when there is one, else
// ../lib/vova/plugins/vova.so from it (an installed tree), else the one this
// program was built with.
std::string default_plugin_path();

}  // namespace vh
