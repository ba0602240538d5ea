#pragma once
// The host's Modbus master on a serial port.
//
// A device asks for registers with modbus_read_registers(); the master keeps
// the request and performs it later, never from within that call. Each answer
// arrives in resp_regs_ (host byte order, first requested register first) and
// is handed to process_payload(); a failed exchange is reported to on_error().

#include <cstdint>
#include <iostream>

#include "host/qrx_spdevice.h"

class HOST_API SPModbus : public QRXSPDevice {
public:
    enum tab_type {
        COIL_STATUS = 1,
        INPUT_STATUS = 2,
        HOLDING_REGISTER = 3,
        INPUT_REGISTER = 4,
    };

    SPModbus();
    ~SPModbus() override;

    bool InitSetting(const Json::Value& settings) override;
    int process(unsigned char* data, unsigned int len) override;

    virtual int process_payload(tab_type type, unsigned int count) = 0;
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }

    int modbus_read_registers(int start, int count);

    // The device's polling state; only the device reads and writes it.
    int poll_step_ = 0;
    // The latest answer; room for the most registers one Modbus read returns.
    uint16_t resp_regs_[125] = {};
};
