/*
 * Each create call allocates a separate device, returned as a base pointer.
 */
#include "plugin/vova_provider.h"

#include "plugin/vova.h"

QRXSPDevice* VOVAProvider::create() const { return new VOVA; }
