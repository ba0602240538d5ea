# Every target of the project compiles warning-free, and a warning is an error.
# The options every supported compiler knows are passed as they are; the
# others only to a compiler that accepts them (an SDK's older GCC does not
# know -Waddress-of-packed-member, nor -Wcast-align=strict).
include(CheckCXXCompilerFlag)

add_compile_options(
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)

# Name, option: a table walked by one loop. Clang knows the cast-alignment
# warning only in its one, strict form, GCC from 8 on as =strict.
set(_vova_optional_warnings
  ADDRESS_OF_PACKED_MEMBER -Waddress-of-packed-member
  CAST_ALIGN_STRICT -Wcast-align=strict)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_vova_optional_warnings
    ADDRESS_OF_PACKED_MEMBER -Waddress-of-packed-member
    CAST_ALIGN -Wcast-align)
endif()
while(_vova_optional_warnings)
  list(POP_FRONT _vova_optional_warnings _vova_name _vova_option)
  # -Werror: a compiler that only warns of an unknown option does not have it.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag(${_vova_option} VOVA_CXX_HAS_${_vova_name})
  unset(CMAKE_REQUIRED_FLAGS)
  if(VOVA_CXX_HAS_${_vova_name})
    add_compile_options(${_vova_option})
  endif()
endwhile()
