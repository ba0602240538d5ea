# The plugin exports its entry under the plain name, leaves every host
# operation to the process that loads it, and does not depend on the host
# framework's library.
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
if(NOT defined MATCHES "[ \n]T get_providers\n")
  message(FATAL_ERROR "get_providers is not exported undecorated:\n${defined}")
endif()
foreach(host_class VDeviceInterface QRXVDevice QRXSPDevice SPModbus)
  string(LENGTH ${host_class} n)
  # Mangled members of a host class: _ZN<len><name>..., or its vtable _ZTV<len><name>.
  if(defined MATCHES " [TtWwDdBbVv] _Z(N|TV|TI|TS)${n}${host_class}[^\n]*\n")
    message(FATAL_ERROR "the plugin defines host code of ${host_class}:\n${CMAKE_MATCH_0}")
  endif()
endforeach()
if(defined MATCHES " [TW] get_ttime| [TW] _Z9get_ttime")
  message(FATAL_ERROR "the plugin defines get_ttime")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${PLUGIN} OUTPUT_VARIABLE undefined)
execute_process(COMMAND ${NM} -D -C --undefined-only ${PLUGIN} OUTPUT_VARIABLE undefined_names)
foreach(operation
    "QRXVDevice::SendSP(int, unsigned char const*, unsigned int, bool)"
    "QRXVDevice::SaveDeviceHistory(unsigned char const*, unsigned int)"
    "QRXVDevice::CheckThresholdBool("
    "QRXVDevice::CheckAOReport("
    "QRXVDevice::CheckThreshold("
    "QRXVDevice::DoBatchCheckThreshold("
    "SPModbus::SPModbus()"
    "SPModbus::~SPModbus()"
    "SPModbus::InitSetting(Json::Value const&)"
    "SPModbus::modbus_read_registers(int, int)"
    "get_ttime(")
  string(FIND "${undefined_names}" "${operation}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "host operation ${operation} is not left undefined:\n${undefined_names}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${PLUGIN} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "host_standin")
  message(FATAL_ERROR "the plugin links the host framework:\n${dynamic}")
endif()
message(STATUS "plugin symbols: entry exported, host operations undefined")
