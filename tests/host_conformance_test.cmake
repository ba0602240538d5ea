# The plugin's conformance unit against host headers that break the contract
# in one place each: the build must stop with a message naming what is wrong.
# Each case copies the host headers, changes one declaration and compiles
# the unit alone.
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
  if(rc EQUAL 0)
    set(failures "${failures}${file} with '${misfit}' compiles\n" PARENT_SCOPE)
  elseif(named EQUAL -1)
    set(failures "${failures}${file} with '${misfit}' fails without naming '${expected}':\n${out}\n"
        PARENT_SCOPE)
  endif()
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

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every misfit stops the build, named")
