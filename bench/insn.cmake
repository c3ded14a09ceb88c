# One program per architecture that does a given piece of work N times, with
# this library or with libcrypto; scripts/bench-insns.sh counts its guest
# instructions under qemu-user.
pelix_add_openssl_benchmark(insn_work ${CMAKE_CURRENT_LIST_DIR}/insn_work.cpp)
if(TARGET insn_work)
  target_link_libraries(insn_work PRIVATE pelix_log_seam)
  target_compile_definitions(insn_work PRIVATE
    PELIX_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/jni")
endif()

# The same work with BoringSSL's libcrypto, Android's own, when
# PELIX_BORINGSSL_DIR names a root it was unpacked into (headers under
# usr/include/android, the library under usr/lib/<triplet>/android: Debian's
# android-libboringssl packages, which scripts/bench-insns.sh fetches).  A
# program of its own, since BoringSSL and OpenSSL export the same names.
set(PELIX_BORINGSSL_DIR "" CACHE PATH
  "Root of an unpacked BoringSSL (android-libboringssl-dev); empty: insn_boringssl not built")
if(PELIX_BORINGSSL_DIR)
  find_library(PELIX_BORINGSSL_LIBRARY NAMES libcrypto.so.0 crypto NO_DEFAULT_PATH
    PATHS ${PELIX_BORINGSSL_DIR}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
  if(NOT PELIX_BORINGSSL_LIBRARY OR NOT EXISTS ${PELIX_BORINGSSL_DIR}/usr/include/android/openssl/base.h)
    message(WARNING "no BoringSSL under ${PELIX_BORINGSSL_DIR}; insn_boringssl not built")
  else()
    add_executable(insn_boringssl ${CMAKE_CURRENT_LIST_DIR}/insn_boringssl.cpp)
    target_include_directories(insn_boringssl BEFORE PRIVATE
      ${PELIX_BORINGSSL_DIR}/usr/include/android)
    target_link_libraries(insn_boringssl PRIVATE pelix_support ${PELIX_BORINGSSL_LIBRARY})
    target_compile_definitions(insn_boringssl PRIVATE
      PELIX_PKI_DIR="${PROJECT_SOURCE_DIR}/tests/pki"
      PELIX_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/jni")
    # The library file is named libcrypto.so.0; the program finds it there.
    set_target_properties(insn_boringssl PROPERTIES BUILD_RPATH
      ${PELIX_BORINGSSL_DIR}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
  endif()
endif()
