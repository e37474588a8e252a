# The i686 Linux build: the code generation of gfrd.dll (-m32 -O2
# -march=pentiumpro: x87 and no SSE2 at compile time, as the MinGW-w64 i686
# compiler makes it) for Linux, so that the tests that run natively only
# (the unit tests on the library's insides, the fuzz corpus replay) run the
# DLL's 32-bit code paths too. The libraries are Debian's i386 ones
# (g++-multilib, libgtest-dev:i386, libgif-dev:i386).
#
# The preset i686 also builds the library's test-seam copy (unit tests, fuzz
# corpus replay) without position-independent code, as the DLL is made;
# libgfrd.so itself is position-independent, as a shared library must be.
#
# Not a cross build: the programs run here, so CMAKE_SYSTEM_NAME stays the
# host's and CTest runs the tests directly.
set(CMAKE_C_FLAGS_INIT "-m32 -march=pentiumpro")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=pentiumpro")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# find_package and find_library look in /usr/lib/i386-linux-gnu first.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config answers for the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
