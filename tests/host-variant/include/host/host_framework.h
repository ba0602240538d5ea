#pragma once
// A second build of the host contract, as another host's headers might
// declare it: the same members with the same types, the same operations in
// the same virtual order, but private state of other sizes between the
// members, the members of QRXVDevice and SPModbus in another order, other
// tab_type values, a larger answer buffer and rule_value's texts reordered.
// The plugin and the stand-in host built against it must pass the whole
// suite: the plugin may compute nothing from include/host/ beyond the
// contract.

#include "host/providers.h"
#include "host/qrx_controller.h"
#include "host/qrx_spdevice.h"
#include "host/qrx_vdevice.h"
#include "host/rule_value.h"
#include "host/sp_modbus.h"
#include "host/ttime.h"
#include "host/vdevice_interface.h"
