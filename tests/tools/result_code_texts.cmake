# result_code_texts.cmake - the copies of the result-code reasons that are
# not generated from doc/result-codes.txt must say exactly what it says: the
# list in pelix.h's comment and the Java VerificationResult's REASONS.
#   cmake -DSOURCE_DIR=... -P result_code_texts.cmake
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
include(${SOURCE_DIR}/cmake/result_codes.cmake)
pelix_read_result_codes(reasons)
list(LENGTH reasons count)

set(failures "")
# check(<what> <file> <regex with two groups: code, reason>)
function(check what file regex)
  file(STRINGS "${file}" lines REGEX "${regex}" ENCODING UTF-8)
  set(seen "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${regex}" _ "${line}")
    set(code ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    if(code GREATER_EQUAL count)
      string(APPEND failures "\n${what}: code ${code} is not in the table")
      continue()
    endif()
    list(GET reasons ${code} want)
    if(NOT text STREQUAL want)
      string(APPEND failures "\n${what}, code ${code}:\n  has   '${text}'\n  table '${want}'")
    endif()
    list(APPEND seen ${code})
  endforeach()
  math(EXPR last "${count} - 1")
  foreach(code RANGE ${last})
    list(FIND seen ${code} at)
    if(at EQUAL -1)
      string(APPEND failures "\n${what}: no reason for code ${code}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("include/pelix.h" "${SOURCE_DIR}/include/pelix.h"
  "^ \\* +([0-9]+)  (.+[^ ])$")
check("VerificationResult.java"
  "${SOURCE_DIR}/java/src/com/brisquane/security/pelix/VerificationResult.java"
  "^ +/\\* ([0-9]+) \\*/ \"(.*)\",$")
if(failures)
  message(FATAL_ERROR "the result-code reasons differ from doc/result-codes.txt:${failures}")
endif()
message(STATUS "pelix.h and VerificationResult carry the ${count} reasons of doc/result-codes.txt")
