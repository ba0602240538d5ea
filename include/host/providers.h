#pragma once
// Providers: what a plugin hands the host so that it can make devices.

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
