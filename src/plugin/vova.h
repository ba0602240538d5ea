#pragma once
// The cabinet monitoring unit's device: type "vova", record published as 5080.

#include "acquisition/vova_data.h"
#include "host/host_framework.h"
#include "plugin/uni_data_device.h"

using VOVABase = UniDataDevice<VOVA_Data_t, SPModbus, 5080>;

class VOVA : public VOVABase {
public:
    VOVA();
    ~VOVA() override;

    int RefreshStatus() override;                                    // src/acquisition/
    int process_payload(tab_type type, unsigned int count) override;  // src/acquisition/
    void RunCheckThreshold() override;                                // src/alarms/
};
