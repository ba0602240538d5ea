# Every target of the project compiles warning-free, and a warning is an error.
add_compile_options(
  -Wall -Wextra -Wpedantic -Werror
  -Waddress-of-packed-member -Wcast-align=strict
  -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
