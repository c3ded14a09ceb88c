# Cross build for 32-bit x86 (Debian i386 multiarch; Android's x86), with
# Debian's i686-linux-gnu cross compilers.  An x86-64 machine runs the
# programs itself: no emulator.  They load the multiarch libc6:i386 through
# /lib/ld-linux.so.2, the same glibc release the cross compiler's own
# sysroot holds.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Never pick up the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
