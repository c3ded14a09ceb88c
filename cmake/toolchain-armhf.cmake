# Cross build for 32-bit ARM (Debian armhf multiarch), run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# -L / makes qemu take the program loader from the root, where it is
# libc6:armhf's own, matching the multiarch libc.so.6 the programs load.  The
# cross toolchain's sysroot holds the loader of libc6-armhf-cross, a separate
# glibc build; paired with Debian's libc.so.6 it crashes in fork() and
# pthread_create.  The emulated core comes from QEMU_CPU (scripts/test.sh sets
# it; a -cpu option here would override it); qemu's default is its "max".
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
# Never pick up the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
