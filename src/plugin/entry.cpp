// The plugin's one exported entry: the host looks it up by its plain name.

#include <memory>
#include <vector>

#include "host/host_framework.h"
#include "plugin/vova_provider.h"

// Plain name, C++ result: host and plugin share one standard library, so the
// vector crosses the boundary as it is (clang warns about exactly that).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    return {std::make_shared<VOVAProvider>()};
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
