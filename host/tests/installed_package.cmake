# Installs the build into a fresh prefix and uses what was installed: a small
# C host built with find_package(gfrd) and again with pkg-config, each run on
# the GIF it writes; the example host of examples/ built with pkg-config and
# run through LD_LIBRARY_PATH, writing the BMPs that the installed gif2bmp
# writes; the versioned library with its SONAME and links; the manual page.
#
# The hosts are compiled with the build's C flags (C_FLAGS, empty for none):
# -m32 in the i686 build, whose package a 64-bit host may not use.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DCONSUMER=... -DEXAMPLES=...
#         -DC_COMPILER=... -DC_FLAGS=... -DGENERATOR=... -DVERSION=... -DOBJDUMP=...
#         -P installed_package.cmake
foreach(var BUILD_DIR WORK CONSUMER EXAMPLES C_COMPILER C_FLAGS GENERATOR VERSION OBJDUMP)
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

foreach(installed include/gfrd.h bin/gif2bmp share/man/man1/gif2bmp.1)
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

# The library is libgfrd.so.VERSION with the SONAME libgfrd.so.MAJOR, which
# a link of that name leads to, and libgfrd.so, the link for linking.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(pair "libgfrd.so|libgfrd.so.${major}" "libgfrd.so.${major}|libgfrd.so.${VERSION}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK ${libdir}/${link})
    message(FATAL_ERROR "${libdir}/${link} is no link")
  endif()
  file(READ_SYMLINK ${libdir}/${link} have)
  if(NOT have STREQUAL target)
    message(FATAL_ERROR "${link} leads to '${have}', want ${target}")
  endif()
endforeach()
if(IS_SYMLINK ${libdir}/libgfrd.so.${VERSION} OR NOT EXISTS ${libdir}/libgfrd.so.${VERSION})
  message(FATAL_ERROR "want the library itself in ${libdir}/libgfrd.so.${VERSION}")
endif()
run("objdump -p" ${OBJDUMP} -p ${libdir}/libgfrd.so.${VERSION})
if(NOT run_output MATCHES "SONAME +libgfrd\\.so\\.${major}\n")
  message(FATAL_ERROR "the library's SONAME is not libgfrd.so.${major}:\n${run_output}")
endif()
# One version everywhere: the header, pkg-config and the CMake package.
file(STRINGS ${prefix}/include/gfrd.h header_version REGEX "^#define GFRD_VERSION ")
if(NOT header_version MATCHES "\"${VERSION}\"")
  message(FATAL_ERROR "installed gfrd.h says '${header_version}', want ${VERSION}")
endif()

# find_package(gfrd) and the imported target gfrd::gfrd.
run("configure the find_package host" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("build the find_package host" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("run the find_package host" ${WORK}/consumer/gfrd_consumer ${WORK}/cmake.gif)
if(NOT run_output STREQUAL "ok\n")
  message(FATAL_ERROR "find_package host: have '${run_output}', want 'ok'")
endif()

# pkg-config.
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "no pkg-config")
endif()
run("pkg-config --modversion" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG}
    --modversion gfrd)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config --modversion gfrd: have '${pc_version}', want ${VERSION}")
endif()
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG}
    --cflags --libs gfrd)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build the pkg-config host" ${C_COMPILER} ${c_flags} ${CONSUMER}/consumer.c ${flags}
    -Wl,-rpath,${libdir} -o ${WORK}/pc_consumer)
run("run the pkg-config host" ${WORK}/pc_consumer ${WORK}/pc.gif)
if(NOT run_output STREQUAL "ok\n")
  message(FATAL_ERROR "pkg-config host: have '${run_output}', want 'ok'")
endif()

# The installed gif2bmp loads the installed library and converts a sample to
# the file of the checksum list.
run("installed gif2bmp --version" ${prefix}/bin/gif2bmp --version)
if(NOT run_output STREQUAL "gif2bmp ${VERSION}\nGIF File Reader V1.0 (${libdir}/libgfrd.so.${major})\n")
  message(FATAL_ERROR "installed gif2bmp --version: have '${run_output}', want version "
                      "${VERSION} and the installed library ${libdir}/libgfrd.so.${major}")
endif()
run("installed gif2bmp" ${prefix}/bin/gif2bmp ${EXAMPLES}/plasma.gif ${WORK}/plasma.bmp)
file(SHA256 ${WORK}/plasma.bmp have)
file(STRINGS ${EXAMPLES}/expected-bmp.sha256 want REGEX "plasma.bmp$")
string(REGEX REPLACE " .*" "" want "${want}")
if(NOT have STREQUAL want)
  message(FATAL_ERROR "installed gif2bmp: plasma.bmp has sha256 ${have}, want ${want}")
endif()

# The example host, linked through pkg-config without an rpath: it finds the
# library of the non-system prefix through LD_LIBRARY_PATH, as README says,
# and writes each sample's BMP as the installed gif2bmp does.
run("build the example host" ${C_COMPILER} ${c_flags} -Wall -Wextra -Werror ${EXAMPLES}/minimal_host.c
    ${flags} -o ${WORK}/minimal_host)
run("objdump -p minimal_host" ${OBJDUMP} -p ${WORK}/minimal_host)
if(NOT run_output MATCHES "NEEDED +libgfrd\\.so\\.${major}\n" OR run_output MATCHES "R(UN)?PATH")
  message(FATAL_ERROR "the example host should need libgfrd.so.${major}, with no rpath:\n"
                      "${run_output}")
endif()
file(GLOB samples ${EXAMPLES}/*.gif)
list(LENGTH samples sample_count)
if(sample_count LESS 4)
  message(FATAL_ERROR "have ${sample_count} samples in ${EXAMPLES}")
endif()
foreach(gif ${samples})
  get_filename_component(name ${gif} NAME_WE)
  run("example host on ${name}.gif" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
      ${WORK}/minimal_host ${gif} ${WORK}/${name}-example.bmp)
  run("installed gif2bmp on ${name}.gif" ${prefix}/bin/gif2bmp ${gif} ${WORK}/${name}.bmp)
  file(SHA256 ${WORK}/${name}-example.bmp have)
  file(SHA256 ${WORK}/${name}.bmp want)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "the example host's ${name}.bmp differs from gif2bmp's")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
message(STATUS "installed package: find_package, pkg-config, the example host and gif2bmp "
               "all work")
