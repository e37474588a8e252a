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

# Names as users meet them: UTF-8 names through the
# wide-character API (shown as given in the messages), and names with ':'
# beyond a drive prefix, such as a fuzzer writes, which -o must keep whole.
file(STRINGS ${EXAMPLES}/expected-bmp.sha256 plasma_line REGEX "plasma.bmp$")
string(REGEX REPLACE " .*" "" plasma_sum "${plasma_line}")
# And a name of 255 characters, whose path in the folder passes MAX_PATH.
string(REPEAT "n" 251 long_name)
set(odd_names "ünïcødé_日本" "id:000,op:havoc,rep:8" "id:001,op:flip,rep:8" ${long_name})
set(odd_inputs "")
foreach(name ${odd_names})
  configure_file(${EXAMPLES}/plasma.gif ${WORK}/${name}.gif COPYONLY)
  list(APPEND odd_inputs ${name}.gif)
endforeach()
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} -v -o odd ${odd_inputs} missing_ñ.gif
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(name ${odd_names})
  if(NOT EXISTS ${WORK}/odd/${name}.bmp)
    message(FATAL_ERROR "gif2bmp.exe -o odd wrote no odd/${name}.bmp (exit ${rc})\n${err}")
  endif()
  file(SHA256 ${WORK}/odd/${name}.bmp have)
  if(NOT have STREQUAL plasma_sum)
    message(FATAL_ERROR "gif2bmp.exe: odd/${name}.bmp has sha256 ${have}, want ${plasma_sum}")
  endif()
  if(NOT err MATCHES "${name}.gif -> odd/${name}.bmp, 120x80, 8 bits\n")
    message(FATAL_ERROR "gif2bmp.exe -v: no line for ${name}.gif in\n${err}")
  endif()
endforeach()
if(NOT rc EQUAL 1 OR NOT err MATCHES "\ngif2bmp: missing_ñ.gif: [^\n]+\n4 converted, 1 failed\n$")
  message(FATAL_ERROR "gif2bmp.exe: have exit ${rc} and\n${err}\nwant exit 1, the missing "
                      "name as given and the summary")
endif()

# -n leaves the BMPs that are there alone, and says so for each.
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} -n -o odd ${odd_inputs}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "left alone" kept "${err}")
list(LENGTH kept kept_count)
list(LENGTH odd_inputs odd_count)
if(NOT rc EQUAL 0 OR NOT kept_count EQUAL odd_count)
  message(FATAL_ERROR "gif2bmp.exe -n: have exit ${rc} and\n${err}\nwant exit 0 and a line "
                      "for each of the ${odd_count} BMPs")
endif()

# Runs gif2bmp.exe with the arguments after want_rc and want_err; stops
# with both outputs unless it exits with want_rc and standard error matches
# want_err. Leaves standard output in out.
function(expect want_rc want_err)
  execute_process(COMMAND ${EMULATOR} ${GIF2BMP} ${ARGN}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE err)
  if(NOT rc EQUAL want_rc OR NOT err MATCHES "${want_err}")
    message(FATAL_ERROR "gif2bmp.exe ${ARGN}: have exit ${rc} and '${err}', want exit "
                        "${want_rc} and '${want_err}'")
  endif()
  set(out "${stdout}" PARENT_SCOPE)
endfunction()

# Wildcards, which cmd.exe and PowerShell leave to the program: '*' and '?'
# in the last part of a name, letter case ignored, folders left out, the
# matches in sorted order; a pattern that matches nothing fails as an input.
# And a list of names in a file, with CR LF and an empty line.
file(MAKE_DIRECTORY ${WORK}/wild/folder.gif)
foreach(name Zeta.GIF alpha.gif beta.gif movie.gif2)
  configure_file(${EXAMPLES}/plasma.gif ${WORK}/wild/${name} COPYONLY)
endforeach()
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} -v -o wild-out "wild\\*.gif" "nothing*.gif"
    "p?asma.gif"
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(CONCAT want "^wild\\\\alpha.gif -> wild-out/alpha.bmp, 120x80, 8 bits\n"
  "wild\\\\beta.gif -> wild-out/beta.bmp, 120x80, 8 bits\n"
  "wild\\\\Zeta.GIF -> wild-out/Zeta.bmp, 120x80, 8 bits\n"
  "gif2bmp: nothing\\*.gif: no file matches\n"
  "plasma.gif -> wild-out/plasma.bmp, 120x80, 8 bits\n4 converted, 1 failed\n$")
if(NOT rc EQUAL 1 OR NOT err MATCHES "${want}")
  message(FATAL_ERROR "gif2bmp.exe with wildcards: have exit ${rc} and\n${err}\nwant exit 1 and "
                      "lines that match\n${want}")
endif()
file(WRITE ${WORK}/list.txt "plasma.gif\r\n\r\nwild/beta.gif\r\n")
expect(0 "^$" -o listed @list.txt)
foreach(name plasma beta)
  file(SHA256 ${WORK}/listed/${name}.bmp have)
  if(NOT have STREQUAL plasma_sum)
    message(FATAL_ERROR "gif2bmp.exe @list.txt: listed/${name}.bmp has sha256 ${have}")
  endif()
endforeach()

# The frames of the animation, at 24 bits and at 32 with alpha: the files
# of the list, which the native build is held to (and checked against
# ImageMagick) as well.
expect(0 "^$" --all-frames -o 24 animated.gif)
expect(0 "^$" --all-frames --alpha -o 32 animated.gif)
file(STRINGS ${EXAMPLES}/expected-frames.sha256 frame_lines)
set(frames_checked 0)
foreach(line ${frame_lines})
  string(REGEX MATCH "^([0-9a-f]+) +(.+)$" ignored "${line}")
  file(SHA256 ${WORK}/${CMAKE_MATCH_2} have)
  if(NOT have STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "gif2bmp.exe --all-frames: ${CMAKE_MATCH_2} has sha256 ${have}, want "
                        "${CMAKE_MATCH_1}")
  endif()
  math(EXPR frames_checked "${frames_checked} + 1")
endforeach()
if(NOT frames_checked EQUAL 8)
  message(FATAL_ERROR "have ${frames_checked} frames in the list, want 8")
endif()

# A filter: standard input to standard output, byte for byte the BMP.
execute_process(COMMAND ${EMULATOR} ${GIF2BMP} - -
  WORKING_DIRECTORY ${WORK} INPUT_FILE ${EXAMPLES}/plasma.gif OUTPUT_FILE ${WORK}/piped.bmp
  RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SHA256 ${WORK}/piped.bmp have)
if(NOT rc EQUAL 0 OR NOT have STREQUAL plasma_sum)
  message(FATAL_ERROR "gif2bmp.exe - - < plasma.gif: have exit ${rc}, sha256 ${have}, want "
                      "exit 0 and ${plasma_sum}\n${err}")
endif()

# A GIF through a named pipe, which cannot seek: read whole first, as
# standard input is, and converted; a plain file of the same name as well.
foreach(sample plasma interlaced)
  execute_process(COMMAND ${EMULATOR} ${PIPE_FEEDER} ${EXAMPLES}/${sample}.gif ${GIF2BMP}
      --strip 3 PIPE piped-${sample}.bmp
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(STRINGS ${EXAMPLES}/expected-bmp.sha256 sample_line REGEX "${sample}.bmp$")
  string(REGEX REPLACE " .*" "" want "${sample_line}")
  set(have "no file")
  if(EXISTS ${WORK}/piped-${sample}.bmp)
    file(SHA256 ${WORK}/piped-${sample}.bmp have)
  endif()
  if(NOT rc EQUAL 0 OR NOT have STREQUAL want)
    message(FATAL_ERROR "gif2bmp.exe --strip 3 \\\\.\\pipe\\... < ${sample}.gif: have exit ${rc} "
                        "and sha256 ${have}, want exit 0 and ${want}\n${err}")
  endif()
endforeach()

# The reasons: after the DLL's message 2 what it means, for a folder that
# cannot be made the system's text; and --info --json.
file(WRITE ${WORK}/cut.gif "GIF89a")
file(WRITE ${WORK}/afile "x")
expect(1 "^gif2bmp: cut.gif: Error reading from file. \\(the GIF header is cut short\\)\n$"
  cut.gif)
expect(1 "^gif2bmp: cannot make the folder afile: [^\n]+\n$" -o afile plasma.gif)
expect(0 "^$" --info --json plasma.gif animated.gif)
string(CONCAT want_json "{\"file\":\"plasma.gif\",\"width\":120,\"height\":80,"
  "\"bits_per_pixel\":8,\"colours\":256,\"image_size\":9600,\"converts\":true,"
  "\"table_colours\":256,\"frames\":1,\"screen_width\":120,\"screen_height\":80,\"left\":0,"
  "\"top\":0,\"interlaced\":false,\"transparent\":null,\"disposal\":0,\"loop_count\":null,"
  "\"delays\":[0],\"damage_checked\":true,\"damage\":null}\n"
  "{\"file\":\"animated.gif\",\"width\":40,\"height\":30,\"bits_per_pixel\":8,"
  "\"colours\":256,\"image_size\":1200,\"converts\":true,\"table_colours\":32,\"frames\":4,"
  "\"screen_width\":60,\"screen_height\":40,\"left\":0,\"top\":0,\"interlaced\":false,"
  "\"transparent\":30,\"disposal\":1,\"loop_count\":0,\"delays\":[20,20,20,20],"
  "\"damage_checked\":true,\"damage\":null}\n")
if(NOT out STREQUAL want_json)
  message(FATAL_ERROR "gif2bmp.exe --info --json: have '${out}', want '${want_json}'")
endif()

# Control characters in names never reach the terminal raw: such a name is
# shown quoted as a shell reads it back ('a'$'\033''[31mred.gif').
string(ASCII 27 esc)
set(line_feed "\n")
foreach(pair "a${esc}[31mred.gif|'a'$'\\033''[31mred.gif': "
             "line${line_feed}feed.gif|'line'$'\\n''feed.gif': "
             "--x${esc}[2J|unknown option '--x'$'\\033''[2J'${line_feed}")
  string(FIND "${pair}" "|" bar)
  string(SUBSTRING "${pair}" 0 ${bar} arg)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${pair}" ${bar} -1 want)
  execute_process(COMMAND ${EMULATOR} ${GIF2BMP} "${arg}"
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "gif2bmp: ${want}" at)
  string(FIND "${err}" "${esc}" raw)
  if(rc EQUAL 0 OR NOT at EQUAL 0 OR NOT raw EQUAL -1)
    message(FATAL_ERROR "gif2bmp.exe with a control character in '${arg}': have exit ${rc} "
                        "and '${err}', want a line that begins 'gif2bmp: ${want}'")
  endif()
endforeach()

# Names that Windows takes for one file are one output: in letter case (also
# beyond ASCII), in the slashes and case of a folder, in a folder's trailing
# dot. Two inputs that would write one such file are refused before anything
# is written, as two equal names are.
file(MAKE_DIRECTORY ${WORK}/c ${WORK}/d)
configure_file(${EXAMPLES}/plasma.gif ${WORK}/c/Photo.gif COPYONLY)
configure_file(${EXAMPLES}/checkerboard.gif ${WORK}/d/photo.gif COPYONLY)
configure_file(${EXAMPLES}/plasma.gif ${WORK}/c/été.gif COPYONLY)
configure_file(${EXAMPLES}/checkerboard.gif ${WORK}/d/ÉTÉ.gif COPYONLY)
foreach(args "-o;folded;c/Photo.gif;d/photo.gif" "-o;folded;c/été.gif;d/ÉTÉ.gif"
             "c/Photo.gif;C\\PHOTO.GIF" "c/Photo.gif;c./photo.gif")
  expect(2 "^gif2bmp: two inputs would both be written to [^\n]+ \\(as [^\n]+, the same file here\\)\n$"
    ${args})
  file(GLOB written ${WORK}/folded ${WORK}/c/*.bmp ${WORK}/d/*.bmp)
  if(written)
    message(FATAL_ERROR "gif2bmp.exe ${args}: a usage error wrote ${written}")
  endif()
endforeach()
# Two names of one folder that only the file system can tell are one (the
# C: drive and the Z: path of Wine's drive_c): the run never replaces the
# BMP it wrote; the second conversion fails, and the first's BMP stays.
list(FIND EMULATOR --prefix at)
math(EXPR at "${at} + 1")
list(GET EMULATOR ${at} wine_prefix)
set(clash ${wine_prefix}/drive_c/gif2bmp-clash)
file(REMOVE_RECURSE ${clash})
configure_file(${EXAMPLES}/plasma.gif ${clash}/a.gif COPYONLY)
configure_file(${EXAMPLES}/checkerboard.gif ${clash}/a.giff COPYONLY)
string(CONCAT want_clash "^gif2bmp: Z:[^\n]+/a.giff: cannot write Z:[^\n]+/a.bmp: this run "
  "has written that file already, from another input\n$")
expect(1 "${want_clash}" -j 1 C:/gif2bmp-clash/a.gif Z:${clash}/a.giff)
file(SHA256 ${clash}/a.bmp have)
file(REMOVE_RECURSE ${clash})
if(NOT have STREQUAL plasma_sum)
  message(FATAL_ERROR "gif2bmp.exe C:/gif2bmp-clash/a.gif Z:.../a.giff: a.bmp has sha256 "
                      "${have}, want the first input's ${plasma_sum}")
endif()

# Standard output that takes nothing (a full disk): one line with the
# system's reason and exit 1, never a quiet success.
foreach(args "--info;--json;plasma.gif" "--info;plasma.gif;plasma.gif" "--help" "--version")
  execute_process(COMMAND ${EMULATOR} ${GIF2BMP} ${args}
    WORKING_DIRECTORY ${WORK} OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES
     "^gif2bmp: cannot write to standard output: [^\n]+\n$")
    message(FATAL_ERROR "gif2bmp.exe ${args} > /dev/full: have exit ${rc} and '${err}', want "
                        "exit 1 and one line with the reason")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
message(STATUS "gif2bmp.exe under Wine: ${checked} samples as the native build writes them")
