# Sec_PELIX_VerifySignature against the same checks done with OpenSSL.
find_package(OpenSSL COMPONENTS Crypto)
if(OpenSSL_FOUND)
  pelix_add_benchmark(bench_block ${CMAKE_CURRENT_LIST_DIR}/block_bench.cpp)
  target_link_libraries(bench_block PRIVATE OpenSSL::Crypto)
  target_compile_definitions(bench_block PRIVATE
    PELIX_PKI_DIR="${PROJECT_SOURCE_DIR}/tests/pki")
else()
  message(WARNING "bench/block: OpenSSL's libcrypto not found; bench_block not built")
endif()
