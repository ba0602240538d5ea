# The ABI report made with the build agrees with what readelf says of
# vova.so: its export, the newest version of each family it asks for (numeric
# order: GLIBCXX_3.4.9 < GLIBCXX_3.4.21), the host operations, the string ABI
# the build was configured for and, for mipsel, Debian's ISA, FP ABI and NaN
# encoding. A file that is not ELF gets one line and exit status 2.
file(READ ${REPORT} report)

function(expect pattern what)
  if(NOT report MATCHES "${pattern}")
    message(FATAL_ERROR "the report lacks ${what}:\n${report}")
  endif()
endfunction()

expect("\nExports:  get_providers\n" "the one export")

execute_process(COMMAND ${READELF} -V -W ${PLUGIN} OUTPUT_VARIABLE versions RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -V failed on ${PLUGIN}")
endif()
string(REGEX REPLACE ".*Version needs section" "" needs "${versions}")
string(REGEX MATCHALL "Name: [A-Z]+_[0-9.]+" names "${needs}")
foreach(family GLIBC GLIBCXX CXXABI)
  set(newest "")
  foreach(name IN LISTS names)
    if(name MATCHES "^Name: ${family}_([0-9.]+)$")
      if(newest STREQUAL "" OR CMAKE_MATCH_1 VERSION_GREATER newest)
        set(newest ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  if(newest STREQUAL "")
    message(FATAL_ERROR "vova.so asks for no ${family}_ version:\n${versions}")
  endif()
  string(REPLACE "." "\\." newest_pattern "${newest}")
  expect("\n  ${family}_ +${family}_${newest_pattern}\n" "${family}_${newest} as the newest")
endforeach()

string(REGEX REPLACE ".*\nHost symbols it leaves undefined \\([0-9]+\\):\n" "" host "${report}")
string(REGEX REPLACE "\n\njsoncpp symbols.*" "" host "${host}")
foreach(operation
    "QRXVDevice::SendSP(int, unsigned char const*, unsigned int, bool)"
    "QRXVDevice::SaveDeviceHistory(unsigned char const*, unsigned int)"
    "SPModbus::modbus_read_registers(int, int)"
    "get_ttime(boost::posix_time::ptime)")
  string(FIND "${host}" "  ${operation}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report's host symbols lack ${operation}:\n${host}")
  endif()
endforeach()
if(host MATCHES "\n  Json::")
  message(FATAL_ERROR "jsoncpp's symbols are listed as the host's:\n${host}")
endif()

# The string ABI the build was configured for (new: cxx11).
if(STRING_ABI STREQUAL "old")
  expect("\nString ABI: old \\(" "the old string ABI")
else()
  expect("\nString ABI: cxx11 \\(" "the cxx11 string ABI")
endif()

if(MIPSEL)
  expect("\n  ISA: +MIPS32r2\n" "the ISA")
  expect("\n  FP ABI: +Hard float \\(32-bit CPU, Any FPU\\)\n" "the FP ABI")
  expect("\n  NaN encoding: legacy" "the NaN encoding")
endif()

execute_process(COMMAND bash ${SCRIPT} ${REPORT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "^abi-report: [^\n]*: not an ELF file\n$")
  message(FATAL_ERROR "on a text file: exit ${rc}, out \"${out}\", err \"${err}\"")
endif()
