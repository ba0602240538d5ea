# Checks of the built vova.so alone, by its symbols: they need no host, so
# they run in every build, the plugin-only ones included.
add_test(NAME plugin_symbols_test
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DPLUGIN=$<TARGET_FILE:vova>
          -P ${CMAKE_CURRENT_LIST_DIR}/plugin_symbols_test.cmake)

if(VOVA_OLD_STRING_ABI)
  set(vova_string_abi old)
else()
  set(vova_string_abi new)
endif()
add_test(NAME plugin_string_abi_test
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:vova> -DEXPECT=${vova_string_abi}
          -P ${CMAKE_CURRENT_LIST_DIR}/plugin_string_abi_test.cmake)

# The ABI report made with the build (cmake/AbiReport.cmake) against readelf.
set(mipsel_target OFF)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "mipsel")
  set(mipsel_target ON)
endif()
add_test(NAME abi_report_test
  COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPLUGIN=$<TARGET_FILE:vova>
          -DREPORT=${PROJECT_BINARY_DIR}/ABI-REPORT.txt -DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/abi-report.sh
          -DSTRING_ABI=${vova_string_abi} -DMIPSEL=${mipsel_target}
          -P ${CMAKE_CURRENT_LIST_DIR}/abi_report_test.cmake)
