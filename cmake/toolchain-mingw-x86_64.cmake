# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64): build/win64/gfrd.dll, for 64-bit hosts. The tests
# run under 64-bit Wine (Debian's wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GFRD_MINGW_TRIPLE x86_64-w64-mingw32)
set(GFRD_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
