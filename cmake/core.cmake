# core.cmake - compiler options of the core layer's own sources.
#
# 64-bit ARM: a hash call's hold on its registry slot is one compare-and-swap,
# compiled inline (an exclusive load and store) rather than as a call to the
# helper that chooses the LSE instructions at run time; the call and the
# registers it clobbers cost more than the hold itself.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mno-outline-atomics PELIX_HAVE_NO_OUTLINE_ATOMICS)
  if(PELIX_HAVE_NO_OUTLINE_ATOMICS)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/core/hash.cpp PROPERTIES
      COMPILE_OPTIONS -mno-outline-atomics)
  endif()
endif()
