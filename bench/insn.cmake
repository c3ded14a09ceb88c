# One program per architecture that does a given piece of work N times, with
# this library or with libcrypto; scripts/bench-insns.sh counts its guest
# instructions under qemu-user.
pelix_add_openssl_benchmark(insn_work ${CMAKE_CURRENT_LIST_DIR}/insn_work.cpp)
if(TARGET insn_work)
  target_link_libraries(insn_work PRIVATE pelix_log_seam)
  target_compile_definitions(insn_work PRIVATE
    PELIX_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/jni")
endif()
