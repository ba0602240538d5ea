#pragma once
// What a host program sees of its devices: every call a device makes into
// the framework is passed on to the device's observer, if it has one.
// The default bodies ignore the call and answer "nothing to report".

#include <string>
#include <vector>

#include "host/host_framework.h"
#include "host_standin/device_access.h"

namespace host {

class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;

    virtual void on_send_sp(QRXVDevice&, int /*data_id*/, const unsigned char* /*data*/,
                            unsigned int /*len*/, bool /*flag*/) {}
    virtual void on_save_history(QRXVDevice&, const unsigned char* /*data*/,
                                 unsigned int /*len*/) {}
    virtual void on_reset(QRXVDevice&) {}
    virtual void on_check_threshold_bool(QRXVDevice&, int /*kind*/, const std::string& /*key*/,
                                         const std::string& /*alarm_id*/,
                                         const std::string& /*text*/,
                                         const std::string& /*text2*/, bool /*state*/,
                                         unsigned short /*ordinal*/) {}
    virtual bool on_check_ao_report(QRXVDevice&, const std::string& /*name*/, float /*value*/) {
        return false;
    }
    virtual void on_check_threshold(QRXVDevice&, const std::string& /*name*/,
                                    const std::string& /*unit*/, const float& /*value*/,
                                    int /*kind*/) {}
    virtual bool on_batch_check_threshold(QRXVDevice&, const std::vector<rule_value>&) {
        return false;
    }
    // A read request, queued by the master; it is answered only after the
    // device's call has returned.
    virtual void on_read_request(SPModbus&, int /*start*/, int /*count*/) {}
};

}  // namespace host
