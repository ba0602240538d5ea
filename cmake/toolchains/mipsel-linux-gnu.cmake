# Cross build for the controllers: 32-bit MIPS, little-endian, Debian's
# mipsel-linux-gnu cross compiler; one use of the generic cross-gcc.cmake.
# Built programs run under qemu-mipsel, so ctest runs the whole suite here as
# on the build machine.
#
# The target root (libraries and headers for mipsel) comes from
# scripts/make-mipsel-sysroot.sh; by default it is build/mipsel-sysroot of the
# source tree, or set VOVA_MIPSEL_SYSROOT.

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
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOVA_MIPSEL_SYSROOT)

# The loader, libc and the unpacked libraries sit at their usual places below
# the root; qemu-mipsel -L looks there first for every absolute path.
find_program(VOVA_QEMU_MIPSEL qemu-mipsel REQUIRED)

set(VOVA_CROSS_PREFIX mipsel-linux-gnu-)
set(VOVA_SYSROOT "${VOVA_MIPSEL_SYSROOT}")
set(VOVA_CROSS_EMULATOR "${VOVA_QEMU_MIPSEL};-L;${VOVA_MIPSEL_SYSROOT}")
include("${CMAKE_CURRENT_LIST_DIR}/cross-gcc.cmake")
