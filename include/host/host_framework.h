#pragma once
// The host framework as a device plugin sees it: the device classes, the
// Modbus master, the providers and the time stamp. A plugin includes this
// header alone; a build against another host's headers provides its own
// host/host_framework.h in their place (-DVOVA_HOST_INCLUDE_DIR).

#include "host/providers.h"
#include "host/qrx_controller.h"
#include "host/qrx_spdevice.h"
#include "host/qrx_vdevice.h"
#include "host/rule_value.h"
#include "host/sp_modbus.h"
#include "host/ttime.h"
#include "host/vdevice_interface.h"
