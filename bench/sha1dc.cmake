# SHA-1 with collision detection over 256 MiB in memory: ours against the
# published detector (Stevens and Shumow's C sources, as Debian's
# librust-sha1collisiondetection-dev ships them), built here as a reference
# of this benchmark only, like OpenSSL.  Left out, with a message, when the
# sources are missing.
file(GLOB PELIX_SHA1DC_DIRS /usr/share/cargo/registry/sha1collisiondetection-*/lib)
find_path(PELIX_SHA1DC_DIR sha1.c ubc_check.c sha1.h PATHS ${PELIX_SHA1DC_DIRS} NO_DEFAULT_PATH
  DOC "lib/ of the published SHA-1 collision detector's sources (librust-sha1collisiondetection-dev)")
if(NOT PELIX_SHA1DC_DIR OR NOT EXISTS ${PELIX_SHA1DC_DIR}/ubc_check.c)
  message(STATUS "SHA-1 collision detector sources not found: bench_sha1dc not built "
    "(install librust-sha1collisiondetection-dev)")
  return()
endif()
add_library(pelix_ref_sha1dc STATIC ${PELIX_SHA1DC_DIR}/sha1.c ${PELIX_SHA1DC_DIR}/ubc_check.c)
target_include_directories(pelix_ref_sha1dc PUBLIC ${PELIX_SHA1DC_DIR})
set_target_properties(pelix_ref_sha1dc PROPERTIES C_VISIBILITY_PRESET default)
target_compile_options(pelix_ref_sha1dc PRIVATE -w)
pelix_add_openssl_benchmark(bench_sha1dc ${CMAKE_CURRENT_LIST_DIR}/bench_sha1dc.cpp)
if(TARGET bench_sha1dc)
  target_link_libraries(bench_sha1dc PRIVATE pelix_ref_sha1dc)
endif()
