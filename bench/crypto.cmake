# SHA-1 through the hash API and the RSA check, each against OpenSSL on the
# same data in the same run.
find_package(OpenSSL)
if(OpenSSL_FOUND)
  pelix_add_benchmark(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/bench_crypto.cpp)
  target_include_directories(bench_crypto PRIVATE ${PROJECT_SOURCE_DIR}/tests/crypto
    ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_crypto PRIVATE PELIX_VECTORS_DIR="${PELIX_VECTORS_DIR}")
  target_link_libraries(bench_crypto PRIVATE OpenSSL::Crypto)
endif()
