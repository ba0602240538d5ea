#pragma once
// The controller a serial-port device belongs to; opaque to devices.

#include "host/host_api.h"

class HOST_API QRXController {
public:
    QRXController();
    virtual ~QRXController();
    QRXController(const QRXController&) = delete;
    QRXController& operator=(const QRXController&) = delete;
};
