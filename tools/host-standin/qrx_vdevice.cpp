/*
 * Runs a plugin device inside this process without the real host: calls the device makes towards
 * its host are handed to an observer, and the remaining ones answer with fixed values. The
 * observer and the parent live in a per-device state outside the object, which the constructor
 * registers and the destructor drops, so state_of() can be used between the two. With no observer
 * set the forwarding calls do nothing, and those that return a bool answer false.
 */
#include "host/qrx_vdevice.h"

#include "device_state.h"
#include "host_standin/device_observer.h"

using host::state_of;

QRXVDevice::QRXVDevice() { host::add_device_state(*this); }
QRXVDevice::~QRXVDevice() { host::drop_device_state(*this); }

// returned is zeroed even though the call fails, so a caller that ignores the result reads no
// stale length.
int QRXVDevice::DeviceIoControl(int, const void*, int, void*, int, int& returned) {
    returned = 0;
    return -1;  // no control codes are known for plugin devices
}

void QRXVDevice::Reset() {
    if (auto* observer = state_of(*this).observer) observer->on_reset(*this);
}

// Differs from Init() in that it records the parent. The id is stored before InitSetting() runs,
// so settings code can already read it, and the result is whatever InitSetting() says.
bool QRXVDevice::InitV(QRXVDevice* parent, unsigned int data_id, const Json::Value& settings) {
    state_of(*this).parent = parent;
    data_id_ = data_id;
    return InitSetting(settings);
}

bool QRXVDevice::Init(std::weak_ptr<QRXController>, unsigned int data_id,
                      const Json::Value& settings) {
    data_id_ = data_id;
    return InitSetting(settings);
}

bool QRXVDevice::InitSetting(const Json::Value&) { return true; }

bool QRXVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

// Reports the full length as sent whether or not an observer took the data.
int QRXVDevice::SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) {
    if (auto* observer = state_of(*this).observer) observer->on_send_sp(*this, data_id, data, len, flag);
    return static_cast<int>(len);
}

int QRXVDevice::SendDelayData(int) { return 0; }
int QRXVDevice::SendDoData(int, char) { return 0; }
int QRXVDevice::ReadDi(int) { return 0; }
float QRXVDevice::ReadAi(int) { return 0.0f; }
float QRXVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0.0f; }
int QRXVDevice::RefreshStatus() { return 0; }

void QRXVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int len) {
    if (auto* observer = state_of(*this).observer) observer->on_save_history(*this, data, len);
}

void QRXVDevice::CheckThresholdBool(int kind, const std::string& key,
                                    const std::string& alarm_id, const std::string& text,
                                    const std::string& text2, bool state,
                                    unsigned short ordinal) {
    if (auto* observer = state_of(*this).observer)
        observer->on_check_threshold_bool(*this, kind, key, alarm_id, text, text2, state,
                                          ordinal);
}

bool QRXVDevice::CheckAOReport(const std::string& name, float value) {
    auto* observer = state_of(*this).observer;
    // Without an observer the answer is false, the same as an observer declining.
    return observer ? observer->on_check_ao_report(*this, name, value) : false;
}

void QRXVDevice::CheckThreshold(const std::string& name, const std::string& unit,
                                const float& value, int kind) {
    if (auto* observer = state_of(*this).observer) observer->on_check_threshold(*this, name, unit, value, kind);
}

bool QRXVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
    auto* observer = state_of(*this).observer;
    return observer ? observer->on_batch_check_threshold(*this, values) : false;
}
