/*
 * Adds a serial port to the virtual device: calls to open, close and send, plus process() for a
 * buffer of bytes, which SPModbus overrides.
 */
#pragma once
// The host's serial-port device: a virtual device with a port to talk on.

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

    // The buffer is not const, unlike in the send calls, so an override may alter it.
    virtual int process(unsigned char* data, unsigned int len);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int len);
    virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
    virtual bool OpenPort();
    virtual bool ClosePort();
};
