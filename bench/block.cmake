# Sec_PELIX_VerifySignature against the same checks done with OpenSSL.
pelix_add_openssl_benchmark(bench_block ${CMAKE_CURRENT_LIST_DIR}/block_bench.cpp)
if(TARGET bench_block)
  target_link_libraries(bench_block PRIVATE pelix_log_seam pelix_block_fixture)
endif()
