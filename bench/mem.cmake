# Memory methods: the arena beside the heap method, and the arena's cost as
# its free list grows.
pelix_add_benchmark(bench_mem ${CMAKE_CURRENT_LIST_DIR}/bench_mem.cpp)
