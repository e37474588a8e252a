# The i686 Linux build: the code generation of gfrd.dll (-m32 -O2
# -march=pentiumpro -mtune=generic: x87 and no SSE2 at compile time, tuned
# for current processors, as the MinGW-w64 i686 compiler makes it: its
# defaults, i686-w64-mingw32-g++-posix -O2 -Q --help=target, are
# -march=pentiumpro -mtune=generic, where Debian's gcc -m32 -march=pentiumpro
# would also tune for the Pentium Pro) for Linux, so that the tests that run
# natively only (the unit tests on the library's insides, the fuzz corpus
# replay) run the DLL's 32-bit code paths too, and the benchmarks measure
# the code the DLL has. -maccumulate-outgoing-args is MinGW's default too
# (calls store their arguments instead of pushing them). The libraries are
# Debian's i386 ones (g++-multilib, libgtest-dev:i386, libgif-dev:i386).
#
# The preset i686 also builds the library's test-seam copy (unit tests, fuzz
# corpus replay) without position-independent code, as the DLL is made;
# libgfrd.so itself is position-independent, as a shared library must be.
#
# Not a cross build: the programs run here, so CMAKE_SYSTEM_NAME stays the
# host's and CTest runs the tests directly.
set(gfrd_i686_flags "-m32 -march=pentiumpro -mtune=generic -maccumulate-outgoing-args")
set(CMAKE_C_FLAGS_INIT "${gfrd_i686_flags}")
set(CMAKE_CXX_FLAGS_INIT "${gfrd_i686_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# find_package and find_library look in /usr/lib/i386-linux-gnu first.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config answers for the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
