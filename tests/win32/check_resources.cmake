# Checks gfrd.dll's resources as windres reads them back from the DLL:
#   the string table in US English with exactly the ids and texts of
#   messages.h (id 1000 included, no others), and the version resource with
#   file version 2.0.0.1 ("2, 0, 0, 1") and product version "2.00.1".
#
#   cmake -DWINDRES=i686-w64-mingw32-windres -DDLL=gfrd.dll
#         -DMESSAGES=resources/messages.h -P check_resources.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_require(WINDRES DLL MESSAGES)
check_dump(dump ${WINDRES} -i ${DLL} -O rc)
file(READ ${MESSAGES} header)

# The texts as messages.h lists them: X(id, "text").
string(REGEX MATCHALL "X\\(([0-9]+), *\"[^\"]*\"\\)" entries "${header}")
list(LENGTH entries entry_count)
if(entry_count EQUAL 0)
  fail("no X(id, \"text\") entries in ${MESSAGES}")
endif()
set(want_ids "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^X\\(([0-9]+), *(\"[^\"]*\")\\)$" "\\1" id "${entry}")
  string(REGEX REPLACE "^X\\(([0-9]+), *(\"[^\"]*\")\\)$" "\\2" text "${entry}")
  list(APPEND want_ids ${id})
  check_match(dump "\n  ${id}, (\"[^\n]*\")\n" "string ${id}" "${text}")
endforeach()
if(NOT "1000" IN_LIST want_ids)
  fail("${MESSAGES} has no string 1000")
endif()
# No other strings: every STRINGTABLE entry of the DLL is one of them.
string(REGEX MATCHALL "\n  [0-9]+, \"" have_entries "${dump}")
foreach(line IN LISTS have_entries)
  string(REGEX REPLACE "[^0-9]" "" id "${line}")
  if(NOT id IN_LIST want_ids)
    fail("unexpected string ${id}")
  endif()
endforeach()

# Every resource in US English: LANG_ENGLISH (9), SUBLANG_ENGLISH_US (1).
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${dump}")
if(NOT languages)
  fail("no LANGUAGE in the resources")
endif()
foreach(language IN LISTS languages)
  if(NOT language STREQUAL "LANGUAGE 9, 1")
    fail("language: have ${language}, want LANGUAGE 9, 1")
  endif()
endforeach()

# The version resource, against the contract's numbers.
foreach(check
    "FILEVERSION ([0-9, ]+)|2, 0, 0, 1"
    "PRODUCTVERSION ([0-9, ]+)|2, 0, 0, 1"
    "VALUE \"FileVersion\", \"([^\"]*)\"|2, 0, 0, 1"
    "VALUE \"ProductVersion\", \"([^\"]*)\"|2.00.1")
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 pattern)
  list(GET check 1 want)
  check_match(dump "${pattern}" "${pattern}" "${want}")
endforeach()
if(NOT dump MATCHES "VALUE \"Translation\", 0x409, ")
  fail("version translation: want 0x409 (US English)")
endif()

check_finish("${entry_count} strings in US English as messages.h lists them; version 2, 0, 0, 1 / 2.00.1")
