#pragma once
// A name the live page may be asked for in Host: besides its address
// (--http-host, a site file's http-host): a host name as DNS spells it, with
// nothing of a URL around it (no port, user, path, brackets or quotes).

#include <string>

namespace tool {

inline bool is_host_name(const std::string& name) {
    return !name.empty() && name.find_first_of(" /\\:@?#[]\"") == std::string::npos;
}

}  // namespace tool
