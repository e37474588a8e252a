# Checks that gfrd.dll runs on an i686 without SSE2: the only functions that
# use SSE registers are the packing loops made for it (named *_sse2), which
# the DLL calls only when CPUID says the processor has SSE2.
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=gfrd.dll -P check_instructions.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_require(OBJDUMP DLL)
check_dump(dump ${OBJDUMP} -d --no-show-raw-insn ${DLL})

# One list item per function: objdump puts a blank line before each.
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n\n" ";" functions "${dump}")
list(FILTER functions INCLUDE REGEX "%x?mm[0-9]")
set(sse2_functions 0)
foreach(function IN LISTS functions)
  if(function MATCHES "^[0-9a-f]+ <([^>]+)>:")
    set(name ${CMAKE_MATCH_1})
  else()
    string(SUBSTRING "${function}" 0 80 name)
  endif()
  if(name MATCHES "_sse2")
    math(EXPR sse2_functions "${sse2_functions} + 1")
  else()
    fail("${name} uses SSE or MMX registers outside the loops chosen by CPUID")
  endif()
endforeach()
if(sse2_functions EQUAL 0)
  fail("no SSE2 packing loops in ${DLL}")
endif()
check_finish("SSE registers only in the ${sse2_functions} functions chosen by CPUID")
