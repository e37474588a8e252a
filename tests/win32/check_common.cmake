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

# Ends the check: every failure, or the one-line summary.
macro(check_finish summary)
  if(failures)
    message(FATAL_ERROR "${DLL}:\n${failures}")
  endif()
  message(STATUS "${DLL}: ${summary}")
endmacro()
