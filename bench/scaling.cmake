# Calls on separate contexts from several threads, against OpenSSL on the
# same work in the same run.
pelix_add_openssl_benchmark(bench_scaling ${CMAKE_CURRENT_LIST_DIR}/scaling_bench.cpp)
if(TARGET bench_scaling)
  target_link_libraries(bench_scaling PRIVATE pelix_log_seam pelix_block_fixture)
endif()
