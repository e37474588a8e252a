# gif2bmp.exe under Wine converts every sample to the file of the checksum
# list, which the native build is held to as well: both builds write the
# same BMPs. A file that is no GIF is reported with the DLL's message.
#
#   cmake -DEMULATOR=... -DGIF2BMP=... -DEXAMPLES=... -DWORK=... -P wine_samples.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
file(GLOB samples RELATIVE ${EXAMPLES} ${EXAMPLES}/*.gif)
list(SORT samples)
foreach(sample ${samples})
  file(COPY ${EXAMPLES}/${sample} DESTINATION ${WORK})
endforeach()
# Relative names, so that no Unix path has to mean anything to Windows. The
# samples are read whole, and again in strips of 5 rows (GFRDset_row before
# each strip).
file(STRINGS ${EXAMPLES}/expected-bmp.sha256 lines)
foreach(folder out out-strips)
  set(options -o ${folder})
  if(folder STREQUAL "out-strips")
    list(APPEND options --strip 5)
  endif()
  execute_process(COMMAND ${EMULATOR} ${GIF2BMP} ${options} ${samples}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gif2bmp.exe ${options} ${samples}: have exit ${rc}, want 0\n${out}")
  endif()
  set(checked 0)
  foreach(line ${lines})
    string(REGEX MATCH "^([0-9a-f]+) +(.+)$" ignored "${line}")
    set(want ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT EXISTS ${WORK}/${folder}/${name})
      message(FATAL_ERROR "gif2bmp.exe ${options} wrote no ${name}")
    endif()
    file(SHA256 ${WORK}/${folder}/${name} have)
    if(NOT have STREQUAL want)
      message(FATAL_ERROR "gif2bmp.exe ${options}: ${name} has sha256 ${have}, want ${want}")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
list(LENGTH samples count)
if(NOT checked EQUAL count)
  message(FATAL_ERROR "have checksums for ${checked} samples, want ${count}")
endif()

# A file that is no GIF: the line carries the DLL's own message text, from
# its string table.
file(WRITE ${WORK}/cat.jpg "not a picture")
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} cat.jpg
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "gif2bmp: cat.jpg: Invalid Signature Information in GIF header.")
string(STRIP "${err}" err)
if(NOT rc EQUAL 1 OR NOT err STREQUAL want OR EXISTS ${WORK}/cat.bmp)
  message(FATAL_ERROR "gif2bmp.exe cat.jpg: have exit ${rc} and '${err}', want exit 1, "
                      "'${want}' and no cat.bmp")
endif()

file(REMOVE_RECURSE ${WORK})
message(STATUS "gif2bmp.exe under Wine: ${checked} samples as the native build writes them")
