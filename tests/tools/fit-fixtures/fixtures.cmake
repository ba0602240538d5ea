# Fixtures of plugin_fit_test (vova-host check-plugin): made-up misfits, built
# with the target's compiler beside the real plugin and stand-in host.
set(fit_dir ${CMAKE_CURRENT_LIST_DIR})

# The stand-in host built again from its own sources, with get_ttime hidden.
get_target_property(standin_sources host_standin SOURCES)
get_target_property(standin_dir host_standin SOURCE_DIR)
set(fit_host_sources)
foreach(source IN LISTS standin_sources)
  if(IS_ABSOLUTE ${source})
    list(APPEND fit_host_sources ${source})
  else()
    list(APPEND fit_host_sources ${standin_dir}/${source})
  endif()
endforeach()
add_library(fit_host_lacking_one SHARED ${fit_host_sources})
target_include_directories(fit_host_lacking_one PRIVATE
  $<TARGET_PROPERTY:host_standin,INCLUDE_DIRECTORIES>)
target_compile_definitions(fit_host_lacking_one PRIVATE
  $<TARGET_PROPERTY:host_standin,COMPILE_DEFINITIONS>)
target_link_libraries(fit_host_lacking_one PRIVATE $<TARGET_PROPERTY:host_standin,LINK_LIBRARIES>)
target_link_options(fit_host_lacking_one PRIVATE
  "LINKER:--version-script=${fit_dir}/host_without_get_ttime.map")
set_target_properties(fit_host_lacking_one PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/host-lacking-one)

# A library whose symbol the plugin asks for under one version, and another
# build of it that has that version but the symbol under an older one only.
foreach(build linked older)
  add_library(fit_versioned_${build} SHARED ${fit_dir}/versioned_library.cpp)
  target_link_options(fit_versioned_${build} PRIVATE -nostdlib "LINKER:-soname,libfitversions.so.1"
    "LINKER:--version-script=${fit_dir}/versioned_library_${build}.map")
  set_target_properties(fit_versioned_${build} PROPERTIES PREFIX lib OUTPUT_NAME fitversions
    SUFFIX .so.1 NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/versioned-${build})
endforeach()
add_library(fit_versioned_plugin MODULE ${fit_dir}/versioned_plugin.cpp)
target_link_libraries(fit_versioned_plugin PRIVATE fit_versioned_linked)
target_link_options(fit_versioned_plugin PRIVATE -nostdlib)
set_target_properties(fit_versioned_plugin PROPERTIES PREFIX "" OUTPUT_NAME vova
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/versioned-plugin)

set(fit_definitions
  VOVA_FIT_VERSIONED_PLUGIN="$<TARGET_FILE:fit_versioned_plugin>"
  VOVA_FIT_VERSIONED_LINKED="$<TARGET_FILE:fit_versioned_linked>"
  VOVA_FIT_VERSIONED_OLDER="$<TARGET_FILE:fit_versioned_older>"
  VOVA_FIT_PLUGIN="$<TARGET_FILE:vova>"
  VOVA_FIT_HOST="$<TARGET_FILE:host_standin>"
  VOVA_FIT_HOST_LACKING_ONE="$<TARGET_FILE:fit_host_lacking_one>")
set(fit_targets vova host_standin fit_host_lacking_one fit_versioned_plugin fit_versioned_older)

if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "mipsel")
  # The controller's root: the target root the cross build compiles against.
  list(APPEND fit_definitions VOVA_FIT_ROOT="${CMAKE_SYSROOT}" VOVA_FIT_MIPSEL
       VOVA_FIT_TRIPLET="${CMAKE_LIBRARY_ARCHITECTURE}")

  # A plugin built soft-float (no start files: theirs are hard-float).
  add_library(fit_soft_float_plugin MODULE ${fit_dir}/plugin_stub.cpp)
  target_compile_options(fit_soft_float_plugin PRIVATE -msoft-float)
  target_link_options(fit_soft_float_plugin PRIVATE -msoft-float -nostartfiles)
  set_target_properties(fit_soft_float_plugin PROPERTIES PREFIX "" OUTPUT_NAME vova
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/soft-float)

  # A libstdc++ whose newest version nodes are GCC 4.8's.
  add_library(fit_old_libstdcxx SHARED ${fit_dir}/old_libstdcxx.cpp)
  target_link_options(fit_old_libstdcxx PRIVATE -nostdlib "LINKER:-soname,libstdc++.so.6"
    "LINKER:--version-script=${fit_dir}/gcc48-libstdcxx.map")
  set_target_properties(fit_old_libstdcxx PROPERTIES PREFIX lib OUTPUT_NAME stdc++ SUFFIX .so.6
    NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/old-libstdcxx)

  # A plugin built for the build machine, by its own compiler.
  find_program(VOVA_BUILD_MACHINE_CXX NAMES c++ g++ NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VOVA_BUILD_MACHINE_CXX)
    message(FATAL_ERROR "plugin_fit_test needs the build machine's C++ compiler (c++)")
  endif()
  set(build_machine_plugin ${CMAKE_CURRENT_BINARY_DIR}/fit/build-machine/vova.so)
  add_custom_command(OUTPUT ${build_machine_plugin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fit/build-machine
    COMMAND ${VOVA_BUILD_MACHINE_CXX} -shared -fPIC -o ${build_machine_plugin}
            ${fit_dir}/plugin_stub.cpp
    DEPENDS ${fit_dir}/plugin_stub.cpp
    COMMENT "Building a plugin stub for the build machine"
    VERBATIM)
  add_custom_target(fit_build_machine_plugin DEPENDS ${build_machine_plugin})

  # A plugin stub that asks jsoncpp for text, with each std::string ABI,
  # and a libjsoncpp with the old one.
  foreach(abi new old)
    add_library(fit_jsoncpp_plugin_${abi} MODULE ${fit_dir}/jsoncpp_stub_plugin.cpp)
    target_link_libraries(fit_jsoncpp_plugin_${abi} PRIVATE JsonCpp::JsonCpp)
    set_target_properties(fit_jsoncpp_plugin_${abi} PROPERTIES PREFIX "" OUTPUT_NAME vova
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/jsoncpp-${abi}-abi)
  endforeach()
  target_compile_definitions(fit_jsoncpp_plugin_old PRIVATE _GLIBCXX_USE_CXX11_ABI=0)
  add_library(fit_old_abi_jsoncpp SHARED ${fit_dir}/old_abi_jsoncpp.cpp)
  target_compile_definitions(fit_old_abi_jsoncpp PRIVATE _GLIBCXX_USE_CXX11_ABI=0)
  target_link_options(fit_old_abi_jsoncpp PRIVATE "LINKER:-soname,libjsoncpp.so.25")
  set_target_properties(fit_old_abi_jsoncpp PROPERTIES PREFIX lib OUTPUT_NAME jsoncpp
    SUFFIX .so.25 NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fit/old-abi-jsoncpp)

  # The real loader, run under the emulator on each root the test makes.
  add_executable(fit_load_probe ${fit_dir}/load_probe.cpp)
  target_link_libraries(fit_load_probe PRIVATE ${CMAKE_DL_LIBS})

  list(APPEND fit_definitions
    VOVA_FIT_JSONCPP_PLUGIN_NEW="$<TARGET_FILE:fit_jsoncpp_plugin_new>"
    VOVA_FIT_JSONCPP_PLUGIN_OLD="$<TARGET_FILE:fit_jsoncpp_plugin_old>"
    VOVA_FIT_OLD_ABI_JSONCPP="$<TARGET_FILE:fit_old_abi_jsoncpp>"
    VOVA_FIT_LOAD_PROBE="$<TARGET_FILE:fit_load_probe>"
    VOVA_FIT_SOFT_FLOAT_PLUGIN="$<TARGET_FILE:fit_soft_float_plugin>"
    VOVA_FIT_OLD_LIBSTDCXX="$<TARGET_FILE:fit_old_libstdcxx>"
    VOVA_FIT_BUILD_MACHINE_PLUGIN="${build_machine_plugin}")
  list(APPEND fit_targets fit_soft_float_plugin fit_old_libstdcxx fit_build_machine_plugin
    fit_jsoncpp_plugin_new fit_jsoncpp_plugin_old fit_old_abi_jsoncpp fit_load_probe)
elseif(NOT CMAKE_CROSSCOMPILING)
  # The build machine is its own controller.
  list(APPEND fit_definitions VOVA_FIT_ROOT="/")
else()
  set(fit_definitions)  # another target: no root to check against
endif()
