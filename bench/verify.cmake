# Certificate reader and chain walk against OpenSSL doing the same work.
pelix_add_openssl_benchmark(bench_cert ${CMAKE_CURRENT_LIST_DIR}/cert_bench.cpp)
if(TARGET bench_cert)
  target_link_libraries(bench_cert PRIVATE pelix_log_seam)
endif()
