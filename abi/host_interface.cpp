// The host-facing interface of vova.so, as one exported function whose
// parameters reach every type the host and the plugin share: the host
// framework's classes as the plugin is built against them, and the plugin's
// own device and provider classes, whose virtual tables the host calls
// through. Built with the plugin's settings; its debug information, written
// out by abidw, is the baseline that scripts/abi-guard.sh compares.

#include "host/host_framework.h"
#include "plugin/vova.h"
#include "plugin/vova_provider.h"

extern "C" __attribute__((visibility("default"))) void vova_host_interface(
    VDeviceInterface*, QRXVDevice*, QRXSPDevice*, SPModbus*, QRXController*, Provider*,
    QRXSPDeviceProvider*, rule_value*, ttime*, VOVABase*, VOVA*, VOVAProvider*) {}
