# scripts/gif2bmp in a fresh copy of the source tree, on a machine that
# seems to have no package installed: the first run says in one line what
# it is doing (installing the compiler and CMake, building) before it
# converts, asks the package manager for those packages and no others,
# and builds the native Release build without the tests; a later run is
# quiet, with standard output the converter's alone (here, as a filter).
#
# The package manager is a stand-in on PATH: dpkg-query answers "not
# installed" for every package until apt-get, which only notes its
# arguments, has "installed" it. The real compiler and CMake do the build.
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

set(fake ${WORK}/fake-bin)
file(MAKE_DIRECTORY ${fake})
file(WRITE ${fake}/dpkg-query [=[#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE: installed only once apt-get "installed" it.
for package; do :; done
grep -qx "$package" "$FAKE_STATE" 2>/dev/null || exit 1
echo "installed $(dpkg --print-architecture)"
]=])
file(WRITE ${fake}/apt-get [=[#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
if [ "$1" = install ]; then
  for package; do
    case $package in -*|install) ;; *) echo "$package" >>"$FAKE_STATE" ;; esac
  done
fi
]=])
file(WRITE ${fake}/sudo "#!/bin/sh\nexec \"$@\"\n")
file(CHMOD ${fake}/dpkg-query ${fake}/apt-get ${fake}/sudo
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(env ${CMAKE_COMMAND} -E env "PATH=${fake}:$ENV{PATH}" "FAKE_STATE=${WORK}/installed"
  "FAKE_LOG=${WORK}/apt.log")

file(STRINGS ${EXAMPLES}/expected-bmp.sha256 line REGEX "plasma.bmp$")
string(REGEX REPLACE " .*" "" want "${line}")
# At most 8 processors for the build (nproc follows the affinity).
find_program(TASKSET taskset)
set(limit "")
if(TASKSET)
  set(limit ${TASKSET} -c 0-7)
endif()

execute_process(COMMAND ${env} ${limit} ${WORK}/tree/scripts/gif2bmp ${EXAMPLES}/plasma.gif
    ${WORK}/first.bmp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(SHA256 ${WORK}/first.bmp have)
if(NOT rc EQUAL 0 OR NOT have STREQUAL want)
  message(FATAL_ERROR "first run: have exit ${rc}, sha256 ${have}; want exit 0, ${want}\n${err}")
endif()
set(want_err "^gif2bmp: first run: installing cmake make g\\+\\+, then building gif2bmp in "
  "build/native [^\n]*\n$")
string(CONCAT want_err ${want_err})
if(NOT out STREQUAL "" OR NOT err MATCHES "${want_err}")
  message(FATAL_ERROR "first run: want one line on standard error that names the packages and "
                      "the build, have\nstdout: '${out}'\nstderr: '${err}'")
endif()
# The compiler and CMake, asked for once; nothing of the test bench.
file(READ ${WORK}/apt.log asked)
set(want_asked "apt-get update -q\napt-get install -y -q --no-install-recommends cmake make g++\n")
if(NOT asked STREQUAL want_asked)
  message(FATAL_ERROR "first run: the package manager was asked\n${asked}want\n${want_asked}")
endif()
# A Release build of the plug-in and gif2bmp, without the tests.
file(STRINGS ${WORK}/tree/build/native/CMakeCache.txt cache
  REGEX "^(CMAKE_BUILD_TYPE|GFRD_BUILD_TESTS):")
if(NOT cache STREQUAL "CMAKE_BUILD_TYPE:STRING=Release;GFRD_BUILD_TESTS:BOOL=OFF" OR
    EXISTS ${WORK}/tree/build/native/gif2bmp_tests)
  message(FATAL_ERROR "first run: want a Release build without the tests, have '${cache}'")
endif()

execute_process(COMMAND ${env} ${limit} ${WORK}/tree/scripts/gif2bmp - -
  INPUT_FILE ${EXAMPLES}/plasma.gif OUTPUT_FILE ${WORK}/second.bmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SHA256 ${WORK}/second.bmp have)
if(NOT rc EQUAL 0 OR NOT have STREQUAL want OR NOT err STREQUAL "")
  message(FATAL_ERROR "second run: have exit ${rc}, sha256 ${have} and '${err}' on standard "
                      "error; want exit 0, ${want} and nothing")
endif()
file(READ ${WORK}/apt.log asked)
if(NOT asked STREQUAL want_asked)
  message(FATAL_ERROR "second run: the package manager was asked again:\n${asked}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "scripts/gif2bmp: installs the compiler and CMake, says so in one line on the "
               "first run, quiet afterwards")
