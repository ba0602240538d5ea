# Every target of the project compiles warning-free, and a warning is an error.
add_compile_options(
  -Wall -Wextra -Wpedantic -Werror
  -Waddress-of-packed-member
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
# Clang knows the cast-alignment warning only in its one, strict form.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wcast-align)
else()
  add_compile_options(-Wcast-align=strict)
endif()
