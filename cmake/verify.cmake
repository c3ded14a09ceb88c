# verify.cmake - the built-in root keys of the verification code, generated
# from two PEM public keys into PELIX_ROOT_KEYS_SOURCE.

include(${CMAKE_CURRENT_LIST_DIR}/root_keys.cmake)

set(PELIX_DEFAULT_LIVE_ROOT_KEY ${PROJECT_SOURCE_DIR}/tests/pki/live-root.pub.pem)
set(PELIX_DEFAULT_TEST_ROOT_KEY ${PROJECT_SOURCE_DIR}/tests/pki/test-root.pub.pem)
set(PELIX_LIVE_ROOT_KEY ${PELIX_DEFAULT_LIVE_ROOT_KEY} CACHE FILEPATH
  "RSA public key (PEM, BEGIN PUBLIC KEY, 1024-bit modulus, 3-byte exponent) that certificates must chain to")
set(PELIX_TEST_ROOT_KEY ${PELIX_DEFAULT_TEST_ROOT_KEY} CACHE FILEPATH
  "RSA public key (PEM, same form) handed out as the test root key")
# A relative path is taken from the folder cmake was run in, however it was
# given (CMake itself does so only for an untyped -D), and kept absolute in
# the cache so that a later run from elsewhere finds the same file.
foreach(_pelix_key PELIX_LIVE_ROOT_KEY PELIX_TEST_ROOT_KEY)
  if(NOT IS_ABSOLUTE "${${_pelix_key}}")
    execute_process(COMMAND pwd OUTPUT_VARIABLE _pelix_cwd OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_pelix_path "${${_pelix_key}}" ABSOLUTE BASE_DIR "${_pelix_cwd}")
    get_property(_pelix_help CACHE ${_pelix_key} PROPERTY HELPSTRING)
    set(${_pelix_key} "${_pelix_path}" CACHE FILEPATH "${_pelix_help}" FORCE)
  endif()
endforeach()

pelix_write_root_keys("${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}"
  "${PROJECT_BINARY_DIR}/generated/root_keys.cpp")
set(PELIX_ROOT_KEYS_SOURCE "${PROJECT_BINARY_DIR}/generated/root_keys.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}")

pelix_warn_test_keys("${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}"
  "${PROJECT_SOURCE_DIR}/tests/pki")

# Android: the certificate reader is compiled for size.  It runs once a
# verification, off the hashing and RSA paths, and -Os takes about 290 bytes
# off it on x86_64, which keeps that ABI's stripped library within 64 KiB.
if(ANDROID)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/verify/certificate.cpp PROPERTIES
    COMPILE_OPTIONS -Os)
endif()
