# Read by cpack once per generator. The archive unpacks into one folder named
# after the package; the .deb installs below /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# `cpack -D VOVA_PACKAGE=tools`: the tools package instead of the plugin's.
if(VOVA_PACKAGE STREQUAL "tools")
  set(CPACK_COMPONENTS_ALL tools)
  set(CPACK_PACKAGE_NAME vova-tools)
  set(CPACK_DEBIAN_PACKAGE_NAME vova-tools)
  set(CPACK_PACKAGE_FILE_NAME vova-tools-${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "vova-host and vova-sim: the vova plugin's host over Modbus, and a simulated cabinet")
  # The libraries vova-host, vova-sim and the stand-in host library are
  # linked against (readelf -d); the plugin itself comes from the vova package.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libgcc-s1, libstdc++6, libjsoncpp25, libmodbus5, libsqlite3-0, libmosquitto1, libyaml-cpp0.7, libsystemd0, zlib1g")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "vova (= ${CPACK_PACKAGE_VERSION})")
endif()
