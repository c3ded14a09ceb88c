# verify.cmake - the built-in root keys of the verification code, generated
# from two PEM public keys into PELIX_ROOT_KEYS_SOURCE; and Android's log
# library (PELIX_ANDROID_LOG_LIBRARY) for the log layer.

include(${CMAKE_CURRENT_LIST_DIR}/root_keys.cmake)

set(PELIX_DEFAULT_LIVE_ROOT_KEY ${PROJECT_SOURCE_DIR}/tests/pki/live-root.pub.pem)
set(PELIX_DEFAULT_TEST_ROOT_KEY ${PROJECT_SOURCE_DIR}/tests/pki/test-root.pub.pem)
set(PELIX_LIVE_ROOT_KEY ${PELIX_DEFAULT_LIVE_ROOT_KEY} CACHE FILEPATH
  "RSA public key (PEM, BEGIN PUBLIC KEY, 1024-bit modulus, 3-byte exponent) that certificates must chain to")
set(PELIX_TEST_ROOT_KEY ${PELIX_DEFAULT_TEST_ROOT_KEY} CACHE FILEPATH
  "RSA public key (PEM, same form) handed out as the test root key")

pelix_write_root_keys("${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}"
  "${PROJECT_BINARY_DIR}/generated/root_keys.cpp")
set(PELIX_ROOT_KEYS_SOURCE "${PROJECT_BINARY_DIR}/generated/root_keys.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}")

pelix_warn_test_keys("${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}"
  "${PROJECT_SOURCE_DIR}/tests/pki")

# The secure-mode query writes to the platform log on Android.
if(ANDROID)
  find_library(PELIX_ANDROID_LOG_LIBRARY log)
  if(NOT PELIX_ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR "Android's liblog was not found")
  endif()
endif()
