# Cross build for 64-bit ARM (Debian arm64 multiarch; Android's arm64-v8a),
# run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# -L / makes qemu take the program loader from the root, where it is
# libc6:arm64's own, matching the multiarch libc.so.6 the programs load (the
# cross toolchain's sysroot holds another glibc build's loader, see
# toolchain-armhf.cmake).  The emulated core comes from QEMU_CPU
# (scripts/test.sh sets it; a -cpu option here would override it); qemu's
# default is its "max".
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# Never pick up the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
