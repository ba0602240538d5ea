#pragma once
// Another host's build of the same contract (see host_framework.h): the root
// interface of every device the host drives.
//
// The order of the virtual operations is part of the host's binary interface:
// the host calls them through their virtual-table slots, so no declaration
// may be added, removed or moved.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/host_api.h"

class HOST_API VDeviceInterface {
    // This host's own state, ahead of the contract's members.
    unsigned char host_flags_[3] __attribute__((unused)) = {};
    double created_at_ __attribute__((unused)) = 0.0;

public:
    VDeviceInterface();
    VDeviceInterface(const VDeviceInterface&) = delete;
    VDeviceInterface& operator=(const VDeviceInterface&) = delete;

    virtual float Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
        throw std::out_of_range("数据未就绪");
    }
    virtual int LoadFromCache(const std::string& image) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                             static_cast<int>(image.size()));
    }
    virtual int LoadFromCache(const unsigned char* data, int len) = 0;
    virtual uint32_t DataId() const { return data_id_; }
    virtual const std::string& DeviceType() const { return device_type_; }
    virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                                int& returned) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return use_controller_db_; }
    virtual ~VDeviceInterface();

    // Host-held state: the framework keeps it, devices read it.
    uint32_t data_id_ = 0;

private:
    char id_text_[11] __attribute__((unused)) = {};

public:
    std::string device_type_;
    bool use_controller_db_ = false;
};
