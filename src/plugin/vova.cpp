/*
 * Sets the device type in the constructor body, since initializer lists cannot name inherited
 * members.
 */
#include "plugin/vova.h"

VOVA::VOVA() { device_type_ = "vova"; }

VOVA::~VOVA() = default;
