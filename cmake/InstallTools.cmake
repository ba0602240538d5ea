# What `cmake --install` and the tools package put in place beside the
# plugin (component "tools"): vova-host and vova-sim in bin/, the stand-in
# host library in lib/vova/ (found through the programs' RUNPATH,
# $ORIGIN/../lib/vova, so that the installed tree can be moved), their
# manual pages, made from --help with help2man (their SEE ALSO section from
# packaging/man/), an example systemd unit, and the README with the manuals of
# docs/ (in docs/ beside it, as in the source tree, so that their links hold).
#
#   cmake --install <build> --prefix <dir>                      (plugin and tools)
#   cmake --install <build> --component tools --prefix <dir>    (tools alone)

set(VOVA_TOOLS_LIB_DIR lib/vova)
set(VOVA_TOOLS_DOC_DIR share/doc/vova-tools)

set_target_properties(vova-host vova-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${VOVA_TOOLS_LIB_DIR}")
install(TARGETS vova-host vova-sim RUNTIME DESTINATION bin COMPONENT tools)
install(TARGETS host_standin LIBRARY DESTINATION ${VOVA_TOOLS_LIB_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vova-host.service
        ${PROJECT_SOURCE_DIR}/packaging/vova-host-site@.service ${PROJECT_SOURCE_DIR}/packaging/site.yaml
        DESTINATION ${VOVA_TOOLS_DOC_DIR}/examples COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${VOVA_TOOLS_DOC_DIR} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VOVA_TOOLS_DOC_DIR}/docs
        COMPONENT tools FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Manual pages from each program's --help and --version. A cross build runs
# the programs through its emulator.
find_program(VOVA_HELP2MAN help2man)
if(NOT VOVA_HELP2MAN)
  message(STATUS "help2man not found: no manual pages")
  return()
endif()
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(tool IN ITEMS vova-host vova-sim)
  if(tool STREQUAL "vova-host")
    set(what "run the vova plugin against a cabinet over Modbus")
  else()
    set(what "a simulated cabinet monitoring unit on Modbus")
  endif()
  # help2man runs the program by a path named after it.
  set(runner ${man_dir}/run/${tool})
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  file(GENERATE OUTPUT ${runner}
       CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${tool}>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  set(include ${PROJECT_SOURCE_DIR}/packaging/man/${tool}.h2m)
  add_custom_command(
    OUTPUT ${man_dir}/${tool}.1
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${VOVA_HELP2MAN} --no-info --no-discard-stderr "--name=${what}"
            --include=${include} --output=${man_dir}/${tool}.1 ${runner}
    DEPENDS ${tool} ${runner} ${include}
    COMMENT "Manual page of ${tool}"
    VERBATIM)
  list(APPEND man_pages ${man_dir}/${tool}.1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1 COMPONENT tools)
