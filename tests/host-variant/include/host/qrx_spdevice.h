/*
 * Adds a serial port's operations to the general device as virtual functions, with unused private
 * fields that still take up space ahead of a derived class's own members.
 */
#pragma once
// Another host's build of the same contract: the serial-port device, with a
// port's private state.

#include "host/qrx_vdevice.h"

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

class HOST_API QRXSPDevice : public QRXVDevice {
public:
    QRXSPDevice();
    ~QRXSPDevice() override;

    void Reset() override;
    bool Init(std::weak_ptr<QRXController> controller, unsigned int data_id,
              const Json::Value& settings) override;
    int RefreshStatus() override;

    // The seven operations from here to ClosePort fill virtual-table slots 24 to 30; inserting one
    // would push process_payload off slot 31.
    virtual int process(unsigned char* data, unsigned int len);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int len);
    virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
    virtual bool OpenPort();
    virtual bool ClosePort();

private:
    char port_name_[37] __attribute__((unused)) = {};
    int baud_rate_ __attribute__((unused)) = 9600;
    // A weak reference, so a device never keeps its controller alive.
    std::weak_ptr<QRXController> owner_ __attribute__((unused));
};
