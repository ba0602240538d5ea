#include "host/qrx_spdevice.h"

QRXSPDevice::QRXSPDevice() = default;
QRXSPDevice::~QRXSPDevice() = default;

void QRXSPDevice::Reset() {
    ++resets_;
    QRXVDevice::Reset();
}

bool QRXSPDevice::Init(std::weak_ptr<QRXController> controller, unsigned int data_id,
                       const Json::Value& settings) {
    controller_ = std::move(controller);
    return QRXVDevice::Init(controller_, data_id, settings);
}

int QRXSPDevice::RefreshStatus() { return 0; }
int QRXSPDevice::process(unsigned char*, unsigned int) { return 0; }
bool QRXSPDevice::IsProcessing() { return false; }
bool QRXSPDevice::IsStalled() { return false; }
int QRXSPDevice::SendData(const unsigned char*, unsigned int len) {
    return port_open_ ? static_cast<int>(len) : -1;
}
int QRXSPDevice::SendParityData(const unsigned char* data, unsigned int len, EnumParity) {
    return SendData(data, len);
}
bool QRXSPDevice::OpenPort() { return port_open_ = true; }
bool QRXSPDevice::ClosePort() {
    port_open_ = false;
    return true;
}
