# gif2bmp.exe under Wine converts every sample to the file of the checksum
# list, which the native build is held to as well: both builds write the
# same BMPs.
#
#   cmake -DEMULATOR=... -DGIF2BMP=... -DEXAMPLES=... -DWORK=... -P wine_samples.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
file(GLOB samples RELATIVE ${EXAMPLES} ${EXAMPLES}/*.gif)
list(SORT samples)
foreach(sample ${samples})
  file(COPY ${EXAMPLES}/${sample} DESTINATION ${WORK})
endforeach()
# Relative names, so that no Unix path has to mean anything to Windows.
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} -o out ${samples}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gif2bmp.exe -o out ${samples}: have exit ${rc}, want 0\n${out}")
endif()
file(STRINGS ${EXAMPLES}/expected-bmp.sha256 lines)
set(checked 0)
foreach(line ${lines})
  string(REGEX MATCH "^([0-9a-f]+) +(.+)$" ignored "${line}")
  set(want ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(NOT EXISTS ${WORK}/out/${name})
    message(FATAL_ERROR "gif2bmp.exe wrote no ${name}")
  endif()
  file(SHA256 ${WORK}/out/${name} have)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "gif2bmp.exe: ${name} has sha256 ${have}, want ${want}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
list(LENGTH samples count)
if(NOT checked EQUAL count)
  message(FATAL_ERROR "have checksums for ${checked} samples, want ${count}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "gif2bmp.exe under Wine: ${checked} samples as the native build writes them")
