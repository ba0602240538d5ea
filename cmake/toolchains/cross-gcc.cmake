# Cross build with any GCC cross toolchain: a controller maker's SDK or a
# distribution's cross compiler. Set, on the cmake command line or in a
# toolchain file that includes this one:
#
#   VOVA_CROSS_PREFIX     the tools' prefix, e.g. mipsel-linux-gnu- or
#                         /opt/sdk/bin/mipsel-openwrt-linux-; the compilers are
#                         <prefix>gcc<suffix> and <prefix>g++<suffix>, and CMake
#                         takes the binutils (nm, readelf, strip) from the same
#                         prefix
#   VOVA_CROSS_SUFFIX     optional, the compilers' version suffix, e.g. -11 for
#                         mipsel-linux-gnu-g++-11
#   VOVA_CROSS_CC, VOVA_CROSS_CXX  optional, the compilers' full paths, when
#                         their names follow no prefix (the prefix still names
#                         the binutils and the target)
#   VOVA_SYSROOT          the target's root: its headers and libraries
#                         (jsoncpp, Boost's headers; for the suite also
#                         GoogleTest, libmodbus, SQLite, CLI11)
#   VOVA_CROSS_PROCESSOR  optional, CMAKE_SYSTEM_PROCESSOR; by default the
#                         prefix's first word (mipsel)
#   VOVA_CROSS_EMULATOR   optional, a ;-list that runs a target program on the
#                         build machine (qemu-mipsel;-L;<root>); with it ctest
#                         runs the suite, without it the build only builds
#
# Nothing of the build machine's /usr/include or /usr/lib is searched.

set(CMAKE_SYSTEM_NAME Linux)

# Compile checks (try_compile) read this file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     VOVA_CROSS_PREFIX VOVA_CROSS_SUFFIX VOVA_CROSS_CC VOVA_CROSS_CXX VOVA_SYSROOT
     VOVA_CROSS_PROCESSOR VOVA_CROSS_EMULATOR)

if(NOT VOVA_CROSS_PREFIX)
  message(FATAL_ERROR "Set VOVA_CROSS_PREFIX to the cross tools' prefix, e.g. mipsel-linux-gnu-")
endif()
if(NOT VOVA_SYSROOT OR NOT IS_DIRECTORY "${VOVA_SYSROOT}")
  message(FATAL_ERROR "Set VOVA_SYSROOT to the target's root folder (now: '${VOVA_SYSROOT}')")
endif()

# mipsel-linux-gnu- -> triple mipsel-linux-gnu, processor mipsel.
get_filename_component(_vova_cross_tool_base "${VOVA_CROSS_PREFIX}" NAME)
string(REGEX REPLACE "-$" "" _vova_cross_triple "${_vova_cross_tool_base}")
if(NOT VOVA_CROSS_PROCESSOR)
  string(REGEX REPLACE "-.*$" "" VOVA_CROSS_PROCESSOR "${_vova_cross_triple}")
endif()
set(CMAKE_SYSTEM_PROCESSOR "${VOVA_CROSS_PROCESSOR}")
# Debian-style roots keep libraries under lib/<triple>/.
set(CMAKE_LIBRARY_ARCHITECTURE "${_vova_cross_triple}")

if(VOVA_CROSS_CC)
  set(CMAKE_C_COMPILER "${VOVA_CROSS_CC}")
else()
  set(CMAKE_C_COMPILER "${VOVA_CROSS_PREFIX}gcc${VOVA_CROSS_SUFFIX}")
endif()
if(VOVA_CROSS_CXX)
  set(CMAKE_CXX_COMPILER "${VOVA_CROSS_CXX}")
else()
  set(CMAKE_CXX_COMPILER "${VOVA_CROSS_PREFIX}g++${VOVA_CROSS_SUFFIX}")
endif()
# The binutils by the prefix, whatever the compilers are called.
foreach(tool ar nm objcopy objdump ranlib readelf strip)
  string(TOUPPER "${tool}" tool_var)
  find_program(CMAKE_${tool_var} "${VOVA_CROSS_PREFIX}${tool}")
endforeach()

# --sysroot keeps the build machine's headers and libraries off the compiler's
# and linker's search paths.
set(CMAKE_SYSROOT "${VOVA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VOVA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths with the root.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VOVA_SYSROOT}/usr/lib/${_vova_cross_triple}/pkgconfig:${VOVA_SYSROOT}/usr/lib/pkgconfig:${VOVA_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VOVA_SYSROOT}")

if(VOVA_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VOVA_CROSS_EMULATOR}")
endif()
