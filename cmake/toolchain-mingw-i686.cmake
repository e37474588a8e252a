# Cross-compiling for 32-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686): build/win32/gfrd.dll, for 32-bit hosts. The tests run
# under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GFRD_MINGW_TRIPLE i686-w64-mingw32)
set(GFRD_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
