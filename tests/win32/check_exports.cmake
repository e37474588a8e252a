# Checks gfrd.dll's export table and imports as objdump reads them:
#   ordinal base 2, 99 slots (2 to 100), the 19 entry points by their
#   undecorated names at their ordinals, every other slot empty, and no
#   import of a MinGW runtime DLL (the DLL must load with nothing beside it).
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=gfrd.dll -P check_exports.cmake
#
# The table is the hosts' contract, written out here on its own rather than
# read from gfrd.def, so that a slip in the .def file shows.
set(expected
  GFRDset_ext=2 GFRDinit_image=3 GFRDclose_image=4 GFRDopen=5 GFRDclose_keep=6
  GFRDread_rows=7 GFRDset_row=8 GFRDbuildDIBhead=9 GFRDprint=11 GFRDrender=13
  GFRDerror_string=14 GFRDget_ver=15 GFRDimg_name=16 GFRDescape=18
  GFRDverify_img=22 WEP=100 GFRDinit_frame=10 GFRDinit_next=12 GFRDget_facts=17)
set(base 2)
set(slots 99)

include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_require(OBJDUMP DLL)
check_dump(dump ${OBJDUMP} -p ${DLL})

# "Export Address Table -- Ordinal Base 2"
check_match(dump "Export Address Table -- Ordinal Base ([0-9]+)" "ordinal base" ${base} NUMBER
  MISSING "no export table in ${DLL}")

# The first "Export Address Table <hex>" line gives the number of slots,
# "[Name Pointer/Ordinal] Table <hex>" the number of names.
check_match(dump "\tExport Address Table[ \t]+([0-9a-fA-F]+)\n"
  "slots in the export address table" ${slots} HEX MISSING "no slot count in the export table")
list(LENGTH expected want_names)
check_match(dump "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)\n" "exported names"
  ${want_names} HEX OPTIONAL)

# Filled slots: "[   0] +base[   2] 14b0 Export RVA".
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-fA-F]+ Export RVA" filled "${dump}")
set(have_ordinals "")
foreach(line IN LISTS filled)
  string(REGEX REPLACE "^\\+base\\[ *([0-9]+)\\].*" "\\1" ordinal "${line}")
  list(APPEND have_ordinals ${ordinal})
endforeach()
set(want_ordinals "")
foreach(pair IN LISTS expected)
  string(REGEX REPLACE ".*=" "" ordinal "${pair}")
  list(APPEND want_ordinals ${ordinal})
endforeach()
list(SORT have_ordinals COMPARE NATURAL)
list(SORT want_ordinals COMPARE NATURAL)
if(NOT have_ordinals STREQUAL want_ordinals)
  fail("filled ordinals: have ${have_ordinals}, want ${want_ordinals}")
endif()

# Names: the "[Ordinal/Name Pointer] Table" lists each name with its slot
# index, which is the ordinal less the base.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  fail("no name table in the export table")
  set(names_text "")
else()
  string(SUBSTRING "${dump}" ${at} -1 names_text)
  string(FIND "${names_text}" "\n\n" end)
  if(end GREATER 0)
    string(SUBSTRING "${names_text}" 0 ${end} names_text)
  endif()
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" name_lines "${names_text}")
set(have_pairs "")
foreach(line IN LISTS name_lines)
  string(REGEX REPLACE "^\\[ *([0-9]+)\\] ([^ \t]+).*" "\\1;\\2" slot_name "${line}")
  list(GET slot_name 0 slot)
  list(GET slot_name 1 name)
  math(EXPR ordinal "${slot} + ${base}")
  list(APPEND have_pairs "${name}=${ordinal}")
endforeach()
foreach(pair IN LISTS expected)
  list(FIND have_pairs "${pair}" found)
  if(found LESS 0)
    string(REGEX REPLACE "=.*" "" name "${pair}")
    set(where "missing")
    foreach(have IN LISTS have_pairs)
      if(have MATCHES "^${name}[=@]")
        set(where "${have}")
      endif()
    endforeach()
    fail("export ${pair}: have ${where}, want ${pair}")
  endif()
endforeach()
set(want_names_only "")
foreach(pair IN LISTS expected)
  string(REGEX REPLACE "=.*" "" name "${pair}")
  list(APPEND want_names_only "${name}")
endforeach()
foreach(pair IN LISTS have_pairs)
  string(REGEX REPLACE "[=@].*" "" name "${pair}")
  list(FIND want_names_only "${name}" found)
  if(found LESS 0)
    fail("unexpected export ${pair}")
  endif()
endforeach()

# Imports: system DLLs only.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(import_names "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND import_names "${name}")
  string(TOLOWER "${name}" lower)
  if(lower MATCHES "^(libgcc|libstdc|libwinpthread|libssp|libgomp|libatomic)")
    fail("imports the MinGW runtime DLL ${name}: link it statically")
  endif()
endforeach()

list(LENGTH have_pairs count)
list(JOIN import_names ", " import_text)
check_finish("ordinal base ${base}, ${slots} slots, ${count} names at their ordinals; imports ${import_text}")
