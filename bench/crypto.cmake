# SHA-1 through the hash API and the RSA check, each against OpenSSL on the
# same data in the same run.
pelix_add_openssl_benchmark(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/bench_crypto.cpp)
if(TARGET bench_crypto)
  target_include_directories(bench_crypto PRIVATE ${PROJECT_SOURCE_DIR}/tests/crypto
    ${PROJECT_SOURCE_DIR}/tests)
endif()
