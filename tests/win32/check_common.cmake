# Helpers of the DLL checks (cmake -P scripts): arguments, the tool's dump
# of the DLL, and failures gathered so that one run lists every one.
cmake_minimum_required(VERSION 3.20)

# Stops unless every named variable was passed with -D.
function(check_require)
  foreach(var IN LISTS ARGN)
    if(NOT ${var})
      message(FATAL_ERROR "pass -D${var}=...")
    endif()
  endforeach()
endfunction()

# Runs a tool on the DLL and sets out_var to what it printed.
function(check_dump out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}): ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Matches the text in the variable text_var against pattern and fails
# unless its first group, spaces stripped, is want:
#   "<what>: have <group>, want <want>", or where nothing matches the
#   MISSING text if given, else "<what>: have none, want <want>".
# NUMBER compares as numbers, HEX takes the group as hexadecimal digits (and
# compares as numbers), OPTIONAL lets a text without a match pass.
function(check_match text_var pattern what want)
  cmake_parse_arguments(PARSE_ARGV 4 arg "NUMBER;HEX;OPTIONAL" "MISSING" "")
  if(NOT "${${text_var}}" MATCHES "${pattern}")
    if(arg_MISSING)
      fail("${arg_MISSING}")
    elseif(NOT arg_OPTIONAL)
      fail("${what}: have none, want ${want}")
    endif()
  else()
    string(STRIP "${CMAKE_MATCH_1}" have)
    if(arg_HEX)
      math(EXPR have "0x${have}")
    endif()
    if(arg_NUMBER OR arg_HEX)
      if(NOT have EQUAL want)
        fail("${what}: have ${have}, want ${want}")
      endif()
    elseif(NOT have STREQUAL want)
      fail("${what}: have ${have}, want ${want}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Ends the check: every failure, or the one-line summary.
macro(check_finish summary)
  if(failures)
    message(FATAL_ERROR "${DLL}:\n${failures}")
  endif()
  message(STATUS "${DLL}: ${summary}")
endmacro()
