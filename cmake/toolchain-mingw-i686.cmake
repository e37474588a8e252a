# Cross-compiling for 32-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686). The -posix compilers are used because GoogleTest needs
# the posix thread model; the test executables are linked -static so that
# they need no MinGW runtime DLL, and gfrd.dll links its runtime statically
# as well.
#
# Test executables run under Wine through scripts/wine-run, with a private
# Wine prefix inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(GFRD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GFRD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GFRD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GFRD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GFRD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No executable of this build may need a MinGW runtime DLL beside it
# (libgcc_s_dw2-1, libstdc++-6, libwinpthread-1): under Wine a missing DLL
# shows only as exit code 53 and no output.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest (and add_custom_command's uses of built executables) run them under
# Wine. The prefix lives in the build folder so that nothing outside it is
# touched.
get_filename_component(GFRD_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
set(GFRD_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GFRD_WINE_RUN} --prefix ${GFRD_WINE_PREFIX})
