// The plugin's one exported entry: the host looks it up by its plain name.

#include <memory>
#include <vector>

#include "host/providers.h"
#include "plugin/vova_provider.h"

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    return {std::make_shared<VOVAProvider>()};
}
