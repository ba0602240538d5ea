/*
 * Holds the defaulted constructors and destructors of two host classes.
 */
#include "host/qrx_controller.h"
#include "host/vdevice_interface.h"

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

QRXController::QRXController() = default;
QRXController::~QRXController() = default;
