# result_codes.cmake - reads doc/result-codes.txt, the one table of the result
# codes of Sec_PELIX_VerifySignature and their reasons, and turns it into the
# manual page's list.  Used at configure time by install.cmake, and in script
# mode by the test that compares the copies in pelix.h (which the pelix tool
# prints from) and the Java VerificationResult.

set(PELIX_RESULT_CODES_FILE "${CMAKE_CURRENT_LIST_DIR}/../doc/result-codes.txt")
get_filename_component(PELIX_RESULT_CODES_FILE "${PELIX_RESULT_CODES_FILE}" ABSOLUTE)

# pelix_read_result_codes(<out_list>) - the reasons in code order, 0 first.
# Fails unless the table holds the codes 0, 1, ... in order, each reason a
# plain line of at most 69 characters without quotes or backslashes.
function(pelix_read_result_codes out_list)
  file(STRINGS "${PELIX_RESULT_CODES_FILE}" lines ENCODING UTF-8)
  set(reasons "")
  set(expected 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+) ([^\"\\\\;]+)$")
      message(FATAL_ERROR "${PELIX_RESULT_CODES_FILE}: not 'CODE REASON': ${line}")
    endif()
    set(code ${CMAKE_MATCH_1})
    set(reason "${CMAKE_MATCH_2}")
    if(NOT code EQUAL expected)
      message(FATAL_ERROR "${PELIX_RESULT_CODES_FILE}: code ${code} where ${expected} was due")
    endif()
    string(LENGTH "${reason}" length)
    if(length GREATER 69)
      message(FATAL_ERROR "${PELIX_RESULT_CODES_FILE}: the reason for ${code} is over 69 characters")
    endif()
    list(APPEND reasons "${reason}")
    math(EXPR expected "${expected} + 1")
  endforeach()
  if(expected EQUAL 0)
    message(FATAL_ERROR "${PELIX_RESULT_CODES_FILE}: no result codes")
  endif()
  set(${out_list} "${reasons}" PARENT_SCOPE)
endfunction()

# pelix_result_codes_troff(<out_var>) - the table as man page paragraphs.
function(pelix_result_codes_troff out_var)
  pelix_read_result_codes(reasons)
  set(text "")
  set(code 0)
  foreach(reason IN LISTS reasons)
    string(REPLACE "-" "\\-" reason "${reason}")
    string(APPEND text ".TP 4\n.B ${code}\n${reason}.\n")
    math(EXPR code "${code} + 1")
  endforeach()
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PELIX_RESULT_CODES_FILE}")
endfunction()
