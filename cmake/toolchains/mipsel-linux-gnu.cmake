# Cross build for the controllers: 32-bit MIPS, little-endian, Debian's
# mipsel-linux-gnu cross compiler. Built programs run under qemu-mipsel, so
# ctest runs the whole suite here as on the build machine.
#
# The target root (libraries and headers for mipsel) comes from
# scripts/make-mipsel-sysroot.sh; by default it is build/mipsel-sysroot of the
# source tree, or set VOVA_MIPSEL_SYSROOT.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
# From the compilers' prefix CMake takes the cross binutils (CMAKE_NM,
# CMAKE_READELF, CMAKE_STRIP, ...), which the tests and cpack use on vova.so.

if(NOT VOVA_MIPSEL_SYSROOT)
  if(DEFINED ENV{VOVA_MIPSEL_SYSROOT})
    set(VOVA_MIPSEL_SYSROOT "$ENV{VOVA_MIPSEL_SYSROOT}")
  else()
    get_filename_component(VOVA_MIPSEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/mipsel-sysroot" ABSOLUTE)
  endif()
endif()
if(NOT EXISTS "${VOVA_MIPSEL_SYSROOT}/.complete")
  message(FATAL_ERROR "No mipsel target root at ${VOVA_MIPSEL_SYSROOT}: "
                      "run scripts/make-mipsel-sysroot.sh first")
endif()
# Compile checks (try_compile) load this file again and need the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOVA_MIPSEL_SYSROOT)

# --sysroot keeps the build machine's /usr/include and /usr/lib off the
# compiler's and linker's search paths; the cross compiler's own libc and
# libstdc++ are found relative to the compiler.
set(CMAKE_SYSROOT "${VOVA_MIPSEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VOVA_MIPSEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths with the root.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VOVA_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${VOVA_MIPSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VOVA_MIPSEL_SYSROOT}")

# The loader, libc and the unpacked libraries sit at their usual places below
# the root; qemu-mipsel -L looks there first for every absolute path.
find_program(VOVA_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VOVA_QEMU_MIPSEL};-L;${VOVA_MIPSEL_SYSROOT}")
