# Cross-compiling for Windows with MinGW-w64, the part that both targets
# share: toolchain-mingw-i686.cmake (32-bit, Debian's g++-mingw-w64-i686) and
# toolchain-mingw-x86_64.cmake (64-bit, g++-mingw-w64-x86-64) set
# CMAKE_SYSTEM_PROCESSOR, GFRD_MINGW_TRIPLE and GFRD_WINE_ARCH and include
# this file. The -posix compilers are used because GoogleTest needs the
# posix thread model; the test executables are linked -static so that they
# need no MinGW runtime DLL, and gfrd.dll links its runtime statically as
# well.
#
# Test executables run under Wine through scripts/wine-run, with a private
# Wine prefix inside the build folder, of the target's Wine architecture.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${GFRD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GFRD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GFRD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GFRD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No executable of this build may need a MinGW runtime DLL beside it
# (libgcc_s_dw2-1 or libgcc_s_seh-1, libstdc++-6, libwinpthread-1): under Wine a missing DLL
# shows only as exit code 53 and no output.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest (and add_custom_command's uses of built executables) run them under
# Wine. The prefix lives in the build folder so that nothing outside it is
# touched.
get_filename_component(GFRD_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
set(GFRD_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GFRD_WINE_RUN} --arch ${GFRD_WINE_ARCH} --prefix ${GFRD_WINE_PREFIX})
