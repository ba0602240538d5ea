// Preloaded into vova-host: a resolver in which one name moves. The name in
// VOVA_MOVING_NAME resolves to the address written in the file
// VOVA_MOVING_ADDRESS_FILE at the time of each lookup, as a gateway's name
// resolves to its new address once it has moved; every other name goes to
// the C library's resolver.

#include <dlfcn.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** found) {
    const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (real == nullptr) return EAI_SYSTEM;
    const char* name = std::getenv("VOVA_MOVING_NAME");
    const char* file = std::getenv("VOVA_MOVING_ADDRESS_FILE");
    if (node == nullptr || name == nullptr || file == nullptr || std::strcmp(node, name) != 0)
        return real(node, service, hints, found);
    std::string address;
    std::ifstream(file) >> address;
    if (address.empty()) return EAI_AGAIN;  // the resolver cannot be asked just now
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    return real(address.c_str(), service, &numeric, found);
}
