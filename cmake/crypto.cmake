# The ARMv8 SHA-1 kernel is the one object built for the cryptographic
# extension; it runs only where the CPU reports it.  A 32-bit build keeps
# ARMv7 for everything else.  On AArch64, GCC's first scheduling pass hoists
# the round-constant additions past the destructive SHA1SU0/SU1 and pays with
# 16 register copies per block; without it the block is 16 instructions
# shorter.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/crypto/sha1_armv8.cpp PROPERTIES
    COMPILE_OPTIONS "-march=armv8-a+crypto;$<$<CXX_COMPILER_ID:GNU>:-fno-schedule-insns>")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/crypto/sha1_armv8.cpp PROPERTIES
    COMPILE_OPTIONS "-march=armv8-a+crypto;-mfpu=crypto-neon-fp-armv8")
  # The NEON kernel, for ARMv7 cores without the SHA-1 instructions.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/crypto/sha1_neon.cpp PROPERTIES
    COMPILE_OPTIONS "-mfpu=neon")
endif()
