#pragma once
// The plugin's provider: makes "vova" devices for the host.

#include "host/host_framework.h"

class VOVAProvider : public QRXSPDeviceProvider {
public:
    // A new device on the heap; the caller owns it and destroys it through
    // its virtual destructor.
    QRXSPDevice* create() const override;
};
