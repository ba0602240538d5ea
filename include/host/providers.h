#pragma once
// Providers: what a plugin hands the host so that it can make devices.

#include <memory>
#include <vector>

#include "host/host_api.h"

class QRXSPDevice;

class HOST_API Provider {
public:
    virtual ~Provider() = default;
};

class HOST_API QRXSPDeviceProvider : public Provider {
public:
    ~QRXSPDeviceProvider() override = default;
    virtual QRXSPDevice* create() const = 0;
};

// The one entry a plugin exports, under its plain C name.
using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();
