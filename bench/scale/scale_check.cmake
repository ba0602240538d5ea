# A short scale run as a test: CABINETS serves DEVICES simulated cabinets and
# HOST polls them, the two programs joined by a pipe, each started through
# LAUNCHER (the build's emulator, its words separated by '|'; may be empty).
# HOST_ARGS ('|'-separated) are added to the host's command line. Fails when
# either program fails.
#
#   cmake -DHOST=... -DCABINETS=... -DDEVICES=4 [-DLAUNCHER=...] [-DHOST_ARGS=...] -P scale_check.cmake
string(REPLACE "|" ";" launcher "${LAUNCHER}")
string(REPLACE "|" ";" host_args "${HOST_ARGS}")
execute_process(
  COMMAND ${launcher} ${CABINETS} ${DEVICES} --seconds 600
  COMMAND ${launcher} ${HOST} --devices ${DEVICES} ${host_args}
  RESULTS_VARIABLE results
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 600)
message("${out}${err}")
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "exit statuses (cabinets;host): ${results}")
endif()
