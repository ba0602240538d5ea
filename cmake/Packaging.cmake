# What an integrator puts on a controller: vova.so in the host's plugin
# folder, with the README, the licence and the ABI report. Only the "plugin" component goes
# into the package, whatever else the build installs (host tools, tests).
#
#   cmake --install <build> --component plugin --prefix <dir>
#   cpack --config <build>/CPackConfig.cmake      (a .tar.gz and a .deb)

include(GNUInstallDirs)
set(VOVA_PLUGIN_DIR lib/vova/plugins)
set(VOVA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vova)

install(TARGETS vova LIBRARY DESTINATION ${VOVA_PLUGIN_DIR} COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${VOVA_DOC_DIR} COMPONENT plugin)
include(AbiReport)
install(FILES ${VOVA_ABI_REPORT} DESTINATION ${VOVA_DOC_DIR} COMPONENT plugin)

# A cross build's processor is Debian's name of the target architecture.
if(CMAKE_CROSSCOMPILING)
  set(VOVA_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VOVA_PACKAGE_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VOVA_PACKAGE_ARCH)
    set(VOVA_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()

set(CPACK_PACKAGE_NAME vova)
set(CPACK_PACKAGE_VENDOR "the vova authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vova-${PROJECT_VERSION}-${VOVA_PACKAGE_ARCH})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)  # controllers have little flash; symbols stay in the build tree

set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagePerGenerator.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VOVA_PACKAGE_ARCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the vova authors")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries vova.so is linked against (readelf -d); the host framework's
# symbols come from the host process that loads it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libjsoncpp25")

include(CPack)
