# The plugin's conformance unit against host headers that break the contract
# in one place each: the build must stop with a message naming what is wrong,
# from the unit's own static assertions and nothing else. Each case copies
# the host headers, changes one declaration and compiles the unit alone.
# Then host headers that keep the contract but differ where it leaves the host
# free: every plugin source must compile against them.
#
# -DCXX=<compiler> -DUNIT=<host_conformance.cpp> -DHOST_INCLUDE=<dir with host/>
# -DSRC=<src dir> -DSYSTEM_INCLUDES=<dir|dir...> -DWORK=<scratch dir>

set(flags -std=c++11 -fsyntax-only "-I${SRC}")
string(REPLACE "|" ";" system_includes "${SYSTEM_INCLUDES}")
foreach(dir ${system_includes})
  list(APPEND flags -isystem "${dir}")
endforeach()

set(failures "")
set(index 0)
# In <file>, <declaration> becomes <misfit>; the build must fail naming
# <expected>. One case per kind of check: a member's type, an array's
# element type and length, an operation's parameters and result, the chain.
function(misfit file declaration misfit expected)
  set(dir "${WORK}/case${index}")
  math(EXPR next "${index} + 1")
  set(index ${next} PARENT_SCOPE)
  file(REMOVE_RECURSE "${dir}")
  file(COPY "${HOST_INCLUDE}/host" DESTINATION "${dir}")
  file(READ "${dir}/host/${file}" text)
  string(FIND "${text}" "${declaration}" at)
  if(at EQUAL -1)
    set(failures "${failures}${file}: '${declaration}' is not declared there any more\n" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${declaration}" "${misfit}" text "${text}")
  file(WRITE "${dir}/host/${file}" "${text}")
  execute_process(COMMAND ${CXX} ${flags} "-I${dir}" "${UNIT}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "${expected}" named)
  # Every error in the unit a static assertion of its own (GCC: "static
  # assertion failed", clang: "static_assert failed" or "static assertion
  # failed"); a broken header may add errors of its own.
  get_filename_component(unit_name "${UNIT}" NAME)
  string(REGEX MATCHALL "${unit_name}:[0-9]+:[0-9]+: error: [^\n]*" errors "${out}")
  set(stray "")
  foreach(error IN LISTS errors)
    if(NOT error MATCHES ": error: static[_ ]assert")
      set(stray "${stray}  ${error}\n")
    endif()
  endforeach()
  if(rc EQUAL 0)
    set(failures "${failures}${file} with '${misfit}' compiles\n" PARENT_SCOPE)
  elseif(named EQUAL -1)
    set(failures "${failures}${file} with '${misfit}' fails without naming '${expected}':\n${out}\n"
        PARENT_SCOPE)
  elseif(stray)
    set(failures "${failures}${file} with '${misfit}' fails with errors of its own besides '${expected}':\n${stray}"
        PARENT_SCOPE)
  endif()
endfunction()

# <name>: in <file>, each <declaration> becomes its <replacement> (a list of
# file;declaration;replacement triples); every plugin source must compile.
file(GLOB plugin_sources "${SRC}/*/*.cpp")
function(fits name)
  set(dir "${WORK}/fits${index}")
  math(EXPR next "${index} + 1")
  set(index ${next} PARENT_SCOPE)
  file(REMOVE_RECURSE "${dir}")
  file(COPY "${HOST_INCLUDE}/host" DESTINATION "${dir}")
  set(edits ${ARGN})
  while(edits)
    list(POP_FRONT edits file declaration replacement)
    file(READ "${dir}/host/${file}" text)
    string(FIND "${text}" "${declaration}" at)
    if(at EQUAL -1)
      set(failures "${failures}${name}: ${file} declares '${declaration}' no more\n" PARENT_SCOPE)
      return()
    endif()
    string(REPLACE "${declaration}" "${replacement}" text "${text}")
    file(WRITE "${dir}/host/${file}" "${text}")
  endwhile()
  foreach(source IN LISTS plugin_sources)
    execute_process(COMMAND ${CXX} ${flags} "-I${dir}" "${source}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      set(failures "${failures}${name}: ${source} does not compile:\n${out}\n" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

misfit(qrx_vdevice.h "unsigned short signal_seq_" "int signal_seq_"
       "signal_seq_ is an unsigned 16-bit integer")
misfit(sp_modbus.h "uint16_t resp_regs_" "int16_t resp_regs_"
       "resp_regs_ holds unsigned 16-bit words")
misfit(sp_modbus.h "resp_regs_[125]" "resp_regs_[64]"
       "resp_regs_ holds at least 72 words")
misfit(qrx_vdevice.h "bool CheckAOReport(" "int CheckAOReport("
       "bool CheckAOReport(const std::string&, float)")
misfit(qrx_vdevice.h "unsigned short ordinal);" "int ordinal);" "CheckThresholdBool(int")
misfit(sp_modbus.h "SPModbus : public QRXSPDevice" "SPModbus : public QRXVDevice"
       "SPModbus derives from QRXSPDevice")
# A member or operation the host lacks, each named by its own message.
misfit(qrx_vdevice.h "bool need_report_ = false;" ""
       "the host declares no member need_report_")
misfit(sp_modbus.h "int modbus_read_registers(int start, int count);" ""
       "the host declares no member modbus_read_registers")
# An integer member is judged by size and signedness.
misfit(vdevice_interface.h "uint32_t data_id_" "int32_t data_id_"
       "data_id_ is an unsigned 32-bit integer")
misfit(vdevice_interface.h "uint32_t data_id_" "uint64_t data_id_"
       "data_id_ is an unsigned 32-bit integer")

# The contract names get_ttime and what it returns, not the type's name.
fits("a time stamp type of another name"
     ttime.h "struct ttime {" "struct HostTimeStamp {"
     ttime.h "sizeof(ttime)" "sizeof(HostTimeStamp)"
     ttime.h "HOST_API ttime get_ttime" "HOST_API HostTimeStamp get_ttime")
# Another spelling of an unsigned 32-bit integer than uint32_t.
fits("data_id_ spelt char32_t"
     vdevice_interface.h "uint32_t data_id_" "char32_t data_id_")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every misfit stops the build, named; every fit builds the plugin")
