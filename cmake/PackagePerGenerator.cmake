# Read by cpack once per generator. The archive unpacks into one folder named
# after the package; the .deb installs below /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
