# Certificate reader and chain walk against OpenSSL doing the same work.
find_package(OpenSSL COMPONENTS Crypto)
if(OpenSSL_FOUND)
  pelix_add_benchmark(bench_cert ${CMAKE_CURRENT_LIST_DIR}/cert_bench.cpp)
  target_link_libraries(bench_cert PRIVATE OpenSSL::Crypto)
  target_compile_definitions(bench_cert PRIVATE
    PELIX_PKI_DIR="${PROJECT_SOURCE_DIR}/tests/pki")
else()
  message(WARNING "bench/verify: OpenSSL's libcrypto not found; bench_cert not built")
endif()
