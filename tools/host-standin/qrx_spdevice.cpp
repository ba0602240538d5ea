/*
 * Stands in for a serial device without a real port: opening and closing only set port_open in the
 * device's state, and SendData looks at that flag and writes nothing. Init and Reset note the call
 * in the same state, then go on to QRXVDevice.
 */
#include "host/qrx_spdevice.h"

#include "device_state.h"

using host::state_of;

QRXSPDevice::QRXSPDevice() = default;
QRXSPDevice::~QRXSPDevice() = default;

void QRXSPDevice::Reset() {
    ++state_of(*this).resets;
    QRXVDevice::Reset();
}

bool QRXSPDevice::Init(std::weak_ptr<QRXController> controller, unsigned int data_id,
                       const Json::Value& settings) {
    // Stored first, because the next line moves from controller.
    state_of(*this).controller = controller;
    return QRXVDevice::Init(std::move(controller), data_id, settings);
}

int QRXSPDevice::RefreshStatus() { return 0; }
int QRXSPDevice::process(unsigned char*, unsigned int) { return 0; }
bool QRXSPDevice::IsProcessing() { return false; }
bool QRXSPDevice::IsStalled() { return false; }
int QRXSPDevice::SendData(const unsigned char*, unsigned int len) {
    // An open port reports all len bytes as sent, a closed one -1.
    return state_of(*this).port_open ? static_cast<int>(len) : -1;
}
int QRXSPDevice::SendParityData(const unsigned char* data, unsigned int len, EnumParity) {
    return SendData(data, len);
}
bool QRXSPDevice::OpenPort() { return state_of(*this).port_open = true; }
bool QRXSPDevice::ClosePort() {
    state_of(*this).port_open = false;
    return true;
}
