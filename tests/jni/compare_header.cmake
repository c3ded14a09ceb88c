# The checked-in JNI header (jni/header/) says what javac -h writes from the
# Java class, apart from layout (it is formatted like the other sources).
#   cmake -DGENERATED=... -DCHECKED_IN=... -P compare_header.cmake
foreach(var GENERATED CHECKED_IN)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var} '${${var}}' not found")
  endif()
  file(READ "${${var}}" text)
  string(REGEX REPLACE "[ \t\r\n]+" "" text "${text}")
  set(${var}_TEXT "${text}")
endforeach()
if(NOT GENERATED_TEXT STREQUAL CHECKED_IN_TEXT)
  message(FATAL_ERROR "${CHECKED_IN} differs from what javac -h writes (${GENERATED}): "
    "a native method of the Java class changed; copy the new header over it and format it "
    "(scripts/format.sh)")
endif()
message(STATUS "the checked-in JNI header matches javac -h")
