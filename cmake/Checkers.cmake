# Builds whose test runs look for memory and undefined-behaviour faults.
#
# VOVA_SANITIZE=ON   AddressSanitizer (with LeakSanitizer) and
#                    UndefinedBehaviorSanitizer on every target, the plugin
#                    included; the first report ends the program with an error.
# VOVA_MEMCHECK=ON   every test program runs under valgrind's memcheck, which
#                    fails the test on an invalid access, a use of uninitialised
#                    memory or a leaked block.
# Include this before any target is made, with NO_POLICY_SCOPE.

option(VOVA_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VOVA_MEMCHECK "Run every test program under valgrind memcheck" OFF)

if(VOVA_SANITIZE AND VOVA_MEMCHECK)
  message(FATAL_ERROR "VOVA_SANITIZE and VOVA_MEMCHECK exclude each other: valgrind cannot run sanitized programs")
endif()
if((VOVA_SANITIZE OR VOVA_MEMCHECK) AND CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "VOVA_SANITIZE and VOVA_MEMCHECK are for native builds")
endif()

# Test programs start through CMake's emulator hook (CMAKE_CROSSCOMPILING_EMULATOR,
# as a cross build's start through qemu), so that whatever ctest runs gets
# the checker's settings.
if(POLICY CMP0158)
  cmake_policy(SET CMP0158 OLD)  # use the hook in native builds too
endif()

if(VOVA_SANITIZE)
  # "undefined" covers alignment but not float-to-integer overflow; both are
  # named so that neither can drop out unseen.
  set(_vova_sanitizers address,undefined,alignment,float-cast-overflow)
  # The dynamic-type check (vptr) needs the type information of the device
  # classes, which stays inside the plugin: host programs and tests that view a
  # device through the plugin's own class declaration could not link.
  # -O1 with line tables only, as the sanitizers' own documentation advises:
  # every report still names function, file and line, and the instrumented
  # build takes about a third of the time of -O2 with full debug information
  # (these options come after the build type's -O2 -g and win).
  add_compile_options(-fsanitize=${_vova_sanitizers} -fno-sanitize=vptr -fno-sanitize-recover=all
    -fno-omit-frame-pointer -O1 -g1)
  # With the sanitizers' instrumentation GCC 12 reports uninitialised members
  # inside the standard library's own std::regex and std::function that are
  # not there; the ordinary builds keep the warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${_vova_sanitizers} -fno-sanitize=vptr -fno-sanitize-recover=all)
  set(CMAKE_CROSSCOMPILING_EMULATOR env
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
endif()

if(VOVA_MEMCHECK)
  find_program(VOVA_VALGRIND valgrind REQUIRED)
  # nouserintercepts: a test program's own operator new (the allocation
  # counter) stays in use, valgrind watches the malloc beneath it.
  # lax-ioctls: valgrind knows no size for the serial line's exclusive-use
  # ioctls (TIOCEXCL, TIOCNXCL, which take no argument) and would warn on
  # standard error, which the tests read.
  # read-inline-info=no: a report's stack names the function that inlined a
  # faulty call rather than the inlined one, and each start of a program
  # (the tool tests start vova-host and vova-sim hundreds of times) takes a
  # fifth less time.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VOVA_VALGRIND} --tool=memcheck --error-exitcode=99 --quiet
    --soname-synonyms=somalloc=nouserintercepts --sim-hints=lax-ioctls
    --leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --keep-debuginfo=yes
    --read-inline-info=no)
endif()
