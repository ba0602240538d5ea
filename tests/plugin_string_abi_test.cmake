# The std::string ABI that vova.so asks of the host and jsoncpp: what it
# leaves undefined must all be of one ABI, the one the build was made for
# (EXPECT=new: std::__cxx11::basic_string, the default since GCC 5; EXPECT=old:
# the pre-C++11 std::string, for hosts built with _GLIBCXX_USE_CXX11_ABI=0).
# A plugin of the other ABI would resolve none of these against the host, or
# worse, resolve some.
execute_process(COMMAND ${NM} -D --undefined-only ${PLUGIN} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
execute_process(COMMAND ${NM} -D -C --undefined-only ${PLUGIN} OUTPUT_VARIABLE undefined_names)

# A string parameter, as demangled in each ABI.
set(new_form "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&")
set(old_form "std::string const&")

# Mangled names carry the new ABI as the namespace std::__cxx11 or the tag B5cxx11.
string(REGEX MATCHALL "[^\n]*cxx11[^\n]*" new_abi_symbols "${undefined}")
if(EXPECT STREQUAL "old")
  if(new_abi_symbols)
    string(REPLACE ";" "\n" listing "${new_abi_symbols}")
    message(FATAL_ERROR "the old-ABI plugin needs new-ABI (__cxx11) symbols:\n${listing}")
  endif()
  set(form "${old_form}")
elseif(EXPECT STREQUAL "new")
  set(form "${new_form}")
else()
  message(FATAL_ERROR "EXPECT must be old or new, not '${EXPECT}'")
endif()
# One host operation and one jsoncpp operation that take a string.
function(expect_asked_for operation)
  string(FIND "${undefined_names}" "${operation}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${operation} is not asked for (${EXPECT} string ABI):\n${undefined_names}")
  endif()
endfunction()
expect_asked_for("QRXVDevice::CheckAOReport(${form}, float)")
expect_asked_for("Json::Value::operator[](${form}) const")
message(STATUS "plugin string ABI: ${EXPECT}")
