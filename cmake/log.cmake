# log.cmake - the log layer (core/log.cpp) and the platform log: Android's
# log library (PELIX_ANDROID_LOG_LIBRARY), and the one symbol through which
# the library writes a line (PELIX_LOG_WRITE_SYMBOL).

# The secure-mode query writes to the platform log on Android.
if(ANDROID)
  find_library(PELIX_ANDROID_LOG_LIBRARY log)
  if(NOT PELIX_ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR "Android's liblog was not found")
  endif()
endif()

# The library's one way to the platform log (core/log.h), for the programs
# that put their own log sink in front of it (tests/support/log_seam.cpp,
# tools/library_log.cpp).
set(PELIX_LOG_WRITE_SYMBOL pelix_log_write)
