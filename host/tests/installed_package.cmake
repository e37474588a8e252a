# Installs the build into a fresh prefix and uses what was installed: a small
# C host built with find_package(gfrd) and again with pkg-config, each run on
# the GIF it writes, and the installed gif2bmp converting a sample.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=... -DEXAMPLES=...
#         -DC_COMPILER=... -DGENERATOR=... -P installed_package.cmake
foreach(var BUILD_DIR WORK CONSUMER EXAMPLES C_COMPILER GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Runs a command; stops the test with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: have exit ${rc}, want 0\n${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/gfrd.h bin/gif2bmp)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "${installed} is not installed")
  endif()
endforeach()
file(GLOB_RECURSE library ${prefix}/*/libgfrd.so)
file(GLOB_RECURSE config ${prefix}/*/gfrdConfig.cmake)
file(GLOB_RECURSE pc ${prefix}/*/gfrd.pc)
if(NOT library OR NOT config OR NOT pc)
  message(FATAL_ERROR "have library '${library}', CMake configuration '${config}' and "
                      "pkg-config file '${pc}'; want all three installed")
endif()
get_filename_component(libdir ${library} DIRECTORY)
get_filename_component(pcdir ${pc} DIRECTORY)

# find_package(gfrd) and the imported target gfrd::gfrd.
run("configure the find_package host" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release)
run("build the find_package host" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("run the find_package host" ${WORK}/consumer/gfrd_consumer ${WORK}/cmake.gif)
if(NOT run_output STREQUAL "ok\n")
  message(FATAL_ERROR "find_package host: have '${run_output}', want 'ok'")
endif()

# pkg-config.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "no pkg-config")
endif()
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG}
    --cflags --libs gfrd)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build the pkg-config host" ${C_COMPILER} ${CONSUMER}/consumer.c ${flags}
    -Wl,-rpath,${libdir} -o ${WORK}/pc_consumer)
run("run the pkg-config host" ${WORK}/pc_consumer ${WORK}/pc.gif)
if(NOT run_output STREQUAL "ok\n")
  message(FATAL_ERROR "pkg-config host: have '${run_output}', want 'ok'")
endif()

# The installed gif2bmp loads the installed library and converts a sample to
# the file of the checksum list.
run("installed gif2bmp --version" ${prefix}/bin/gif2bmp --version)
if(NOT run_output MATCHES "GIF File Reader V1.0 \\(${libdir}/libgfrd.so\\)")
  message(FATAL_ERROR "installed gif2bmp --version: have '${run_output}', want the installed "
                      "library ${libdir}/libgfrd.so")
endif()
run("installed gif2bmp" ${prefix}/bin/gif2bmp ${EXAMPLES}/plasma.gif ${WORK}/plasma.bmp)
file(SHA256 ${WORK}/plasma.bmp have)
file(STRINGS ${EXAMPLES}/expected-bmp.sha256 want REGEX "plasma.bmp$")
string(REGEX REPLACE " .*" "" want "${want}")
if(NOT have STREQUAL want)
  message(FATAL_ERROR "installed gif2bmp: plasma.bmp has sha256 ${have}, want ${want}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "installed package: find_package, pkg-config and gif2bmp all work")
