#pragma once
// The plugin's provider: makes "vova" devices for the host.

#include "host/providers.h"

class VOVAProvider : public QRXSPDeviceProvider {
public:
    // A new device on the heap; the caller owns it and destroys it through
    // its virtual destructor.
    QRXSPDevice* create() const override;
};
