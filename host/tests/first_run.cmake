# scripts/gif2bmp in a fresh copy of the source tree: the first run says in
# one line what it is doing (building) before it converts, and a later run
# is quiet, with standard output the converter's alone (here, as a filter).
#
#   cmake -DSOURCE=... -DWORK=... -DEXAMPLES=... -P first_run.cmake
foreach(var SOURCE WORK EXAMPLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tree)
# Everything but the build folders: what a fresh clone holds.
file(GLOB children RELATIVE ${SOURCE} ${SOURCE}/* ${SOURCE}/.[a-z]*)
foreach(child ${children})
  if(NOT child MATCHES "^(build|out|\\.git)$")
    file(COPY ${SOURCE}/${child} DESTINATION ${WORK}/tree)
  endif()
endforeach()

file(STRINGS ${EXAMPLES}/expected-bmp.sha256 line REGEX "plasma.bmp$")
string(REGEX REPLACE " .*" "" want "${line}")
# At most 8 processors for the build (nproc follows the affinity).
find_program(TASKSET taskset)
set(limit "")
if(TASKSET)
  set(limit ${TASKSET} -c 0-7)
endif()

execute_process(COMMAND ${limit} ${WORK}/tree/scripts/gif2bmp ${EXAMPLES}/plasma.gif
    ${WORK}/first.bmp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(SHA256 ${WORK}/first.bmp have)
if(NOT rc EQUAL 0 OR NOT have STREQUAL want)
  message(FATAL_ERROR "first run: have exit ${rc}, sha256 ${have}; want exit 0, ${want}\n${err}")
endif()
if(NOT out STREQUAL "" OR NOT err MATCHES "^gif2bmp: first run: [^\n]*building gif2bmp[^\n]*\n$")
  message(FATAL_ERROR "first run: want one line on standard error that names the build, "
                      "have\nstdout: '${out}'\nstderr: '${err}'")
endif()

execute_process(COMMAND ${limit} ${WORK}/tree/scripts/gif2bmp - -
  INPUT_FILE ${EXAMPLES}/plasma.gif OUTPUT_FILE ${WORK}/second.bmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SHA256 ${WORK}/second.bmp have)
if(NOT rc EQUAL 0 OR NOT have STREQUAL want OR NOT err STREQUAL "")
  message(FATAL_ERROR "second run: have exit ${rc}, sha256 ${have} and '${err}' on standard "
                      "error; want exit 0, ${want} and nothing")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "scripts/gif2bmp: one line on the first run, quiet afterwards")
