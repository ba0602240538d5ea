# `cmake --install` into a folder gives working programs and manual pages,
# and the installed tree still works once moved (the programs find the
# stand-in host library and the plugin relative to themselves).
#
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DEMULATOR=<a|b|...> -P install_test.cmake

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})

# check(<message> <condition...>)
function(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

function(run_installed out)
  execute_process(COMMAND ${emulator} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(component plugin tools)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component ${component} --prefix ${WORK}/installed
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  check("cmake --install --component ${component} failed" rc EQUAL 0)
endforeach()
file(RENAME ${WORK}/installed ${WORK}/moved)
set(root ${WORK}/moved)

foreach(file bin/vova-host bin/vova-sim lib/vova/libhost_standin.so lib/vova/plugins/vova.so
             share/man/man1/vova-host.1 share/man/man1/vova-sim.1
             share/doc/vova-tools/examples/vova-host.service
             share/doc/vova-tools/examples/vova-host-site@.service
             share/doc/vova-tools/examples/site.yaml)
  check("not installed: ${file}" EXISTS ${root}/${file})
endforeach()

run_installed(version ${root}/bin/vova-host --version)
check("vova-host --version says: ${version}" version MATCHES "^vova-host [0-9]+\\.[0-9]+\\.[0-9]+\n$")
run_installed(version ${root}/bin/vova-sim --version)
check("vova-sim --version says: ${version}" version MATCHES "^vova-sim [0-9]+\\.[0-9]+\\.[0-9]+\n$")
# check loads the installed plugin from lib/vova/plugins by default.
run_installed(dry_run ${root}/bin/vova-host check)
string(FIND "${dry_run}" "plugin: ${root}/lib/vova/plugins/vova.so\n" at)
check("vova-host check did not load the installed plugin:\n${dry_run}" NOT at EQUAL -1)
check("vova-host check says:\n${dry_run}" dry_run MATCHES "a round polls 26 reads")

foreach(tool vova-host vova-sim)
  file(READ ${root}/share/man/man1/${tool}.1 page)
  string(TOUPPER ${tool} title)
  check("${tool}.1 is not a manual page" page MATCHES "\\.TH ${title} \"1\"")
  check("${tool}.1 does not describe --trace" page MATCHES "trace")
endforeach()
file(REMOVE_RECURSE ${WORK})
