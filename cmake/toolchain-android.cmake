# Android build with Debian's clang and lld against a sysroot laid out as
# the NDK's (by default the stand-in in ../shared/android/sysroot beside the
# checkout).  The knobs are the NDK's own: ANDROID_ABI (armeabi-v7a,
# arm64-v8a, x86, x86_64) and ANDROID_PLATFORM (android-21 or 21).  CMake's own
# Android mode wants an NDK, so this is a Linux build with ANDROID set, as the
# project's CMake reads it.  With a real NDK use its toolchain file instead
# ($NDK/build/cmake/android.toolchain.cmake, scripts/android.sh does).
set(ANDROID_ABI "arm64-v8a" CACHE STRING "Android ABI: armeabi-v7a, arm64-v8a, x86 or x86_64")
set(ANDROID_PLATFORM "android-21" CACHE STRING "Lowest Android API level, android-N or N")
set(PELIX_ANDROID_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../shared/android/sysroot"
    CACHE PATH "Sysroot laid out as the NDK's (usr/include, usr/lib/<triple>/<api>)")
# try_compile projects read this file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_ABI ANDROID_PLATFORM
     PELIX_ANDROID_SYSROOT)

string(REGEX REPLACE "^android-" "" ANDROID_PLATFORM_LEVEL "${ANDROID_PLATFORM}")
if(NOT ANDROID_PLATFORM_LEVEL MATCHES "^[0-9]+$")
  message(FATAL_ERROR "ANDROID_PLATFORM '${ANDROID_PLATFORM}' is not android-N or N")
endif()

if(ANDROID_ABI STREQUAL "armeabi-v7a")
  set(CMAKE_SYSTEM_PROCESSOR armv7-a)
  set(_pelix_android_target armv7a-linux-androideabi${ANDROID_PLATFORM_LEVEL})
  set(_pelix_android_libs arm-linux-androideabi)
  # Thumb-2 and the softfp calling convention (clang's default here), as the
  # NDK builds this ABI.
  set(_pelix_android_flags "-mthumb")
elseif(ANDROID_ABI STREQUAL "arm64-v8a")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_pelix_android_target aarch64-linux-android${ANDROID_PLATFORM_LEVEL})
  set(_pelix_android_libs aarch64-linux-android)
  set(_pelix_android_flags "")
elseif(ANDROID_ABI STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(_pelix_android_target i686-linux-android${ANDROID_PLATFORM_LEVEL})
  set(_pelix_android_libs i686-linux-android)
  # Before API 24 the 32-bit x86 ABI promised only 4-byte stack alignment,
  # while the compiler assumes 16: realign where SSE spills need it, as the
  # NDK does below that level.
  if(ANDROID_PLATFORM_LEVEL LESS 24)
    set(_pelix_android_flags "-mstackrealign")
  else()
    set(_pelix_android_flags "")
  endif()
elseif(ANDROID_ABI STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_pelix_android_target x86_64-linux-android${ANDROID_PLATFORM_LEVEL})
  set(_pelix_android_libs x86_64-linux-android)
  set(_pelix_android_flags "")
else()
  message(FATAL_ERROR "ANDROID_ABI '${ANDROID_ABI}' is not armeabi-v7a, arm64-v8a, x86 or x86_64")
endif()
if(NOT EXISTS "${PELIX_ANDROID_SYSROOT}/usr/lib/${_pelix_android_libs}/${ANDROID_PLATFORM_LEVEL}/libc.so")
  message(FATAL_ERROR "no API ${ANDROID_PLATFORM_LEVEL} libraries for ${ANDROID_ABI} in "
                      "${PELIX_ANDROID_SYSROOT} (PELIX_ANDROID_SYSROOT)")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(ANDROID TRUE)
set(CMAKE_SYSROOT "${PELIX_ANDROID_SYSROOT}")
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${_pelix_android_target})
set(CMAKE_CXX_COMPILER_TARGET ${_pelix_android_target})
# Assembler sources go through clang with the same target.
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_ASM_COMPILER_TARGET ${_pelix_android_target})
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "Ranlib")
set(CMAKE_STRIP llvm-strip-14 CACHE FILEPATH "Strip")

# The NDK's flags for every build (CMake's own give Release -O3 -DNDEBUG).
set(_pelix_android_common "-DANDROID -fdata-sections -ffunction-sections -funwind-tables \
-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security \
${_pelix_android_flags}")
set(CMAKE_C_FLAGS_INIT "${_pelix_android_common}")
set(CMAKE_CXX_FLAGS_INIT "${_pelix_android_common}")
set(CMAKE_ASM_FLAGS_INIT "${_pelix_android_flags}")
# libc++'s headers for header-only C++ (<atomic>, <utility>); no C++ runtime
# library is linked (the library needs none).
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${PELIX_ANDROID_SYSROOT}/usr/include/c++/v1")
# --gc-sections as the NDK's own toolchain links: the code is compiled with a
# section per function, and what nothing reaches (kernels' helpers a build
# does not use) is left out of the library.
set(_pelix_android_link "-fuse-ld=lld -nostdlib++ -Wl,--build-id=sha1 \
-Wl,--no-undefined-version -Wl,--fatal-warnings -Wl,--gc-sections")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_pelix_android_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_pelix_android_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_pelix_android_link}")

# Only the sysroot's headers and libraries, never the build machine's.
set(CMAKE_FIND_ROOT_PATH "${PELIX_ANDROID_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE ${_pelix_android_libs})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# find_library(log) looks in the API level's folder, as the NDK's file does.
set(CMAKE_SYSTEM_LIBRARY_PATH "/usr/lib/${_pelix_android_libs}/${ANDROID_PLATFORM_LEVEL}")
