# The ABI report of the built vova.so (scripts/abi-report.sh): what it needs of
# the controller's libraries and of its host. Made with every build, shipped in
# the package beside the README.
find_program(VOVA_CXXFILT c++filt REQUIRED)
set(VOVA_ABI_REPORT ${PROJECT_BINARY_DIR}/ABI-REPORT.txt)
add_custom_command(OUTPUT ${VOVA_ABI_REPORT}
  COMMAND ${CMAKE_COMMAND} -E env READELF=${CMAKE_READELF} CXXFILT=${VOVA_CXXFILT}
          bash ${PROJECT_SOURCE_DIR}/scripts/abi-report.sh $<TARGET_FILE:vova> ${VOVA_ABI_REPORT}
  DEPENDS vova ${PROJECT_SOURCE_DIR}/scripts/abi-report.sh
  COMMENT "ABI report of vova.so"
  VERBATIM)
add_custom_target(vova_abi_report ALL DEPENDS ${VOVA_ABI_REPORT})
