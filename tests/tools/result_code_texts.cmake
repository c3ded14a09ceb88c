# result_code_texts.cmake - the copies of the result-code reasons that are
# not generated from doc/result-codes.txt must say exactly what it says, and
# name each code alike: pelix.h's SEC_PELIX_VERIFY_RESULTS list (from which
# its enum and Sec_PELIX_VerifyResultReason are made), and the Java
# VerificationResult's constants, their Javadoc table and its REASONS.
#   cmake -DSOURCE_DIR=... -P result_code_texts.cmake
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
include(${SOURCE_DIR}/cmake/result_codes.cmake)
pelix_read_result_codes(reasons)
list(LENGTH reasons count)
math(EXPR last "${count} - 1")

set(failures "")
# check(<what> <entries>) - entries "code|reason" (reason may be empty when
# only the code is carried): every code of the table once, each reason the
# table's.
function(check what entries)
  set(seen "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([0-9]+)\\|(.*)$" _ "${entry}")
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
    list(FIND seen ${code} at)
    if(NOT at EQUAL -1)
      string(APPEND failures "\n${what}: code ${code} twice")
    endif()
    list(APPEND seen ${code})
  endforeach()
  foreach(code RANGE ${last})
    list(FIND seen ${code} at)
    if(at EQUAL -1)
      string(APPEND failures "\n${what}: no reason for code ${code}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# entries(<out> <text> <regex> <code group> <reason group> [<name group>]) -
# "code|reason" for every match; with a name group, also sets <out>_names to
# "code|name" entries.
function(entries out text regex code_group reason_group)
  string(REGEX MATCHALL "${regex}" matches "${text}")
  set(list "")
  set(names "")
  foreach(match IN LISTS matches)
    string(REGEX MATCH "${regex}" _ "${match}")
    list(APPEND list "${CMAKE_MATCH_${code_group}}|${CMAKE_MATCH_${reason_group}}")
    if(ARGC GREATER 5)
      list(APPEND names "${CMAKE_MATCH_${code_group}}|${CMAKE_MATCH_${ARGV5}}")
    endif()
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
  set(${out}_names "${names}" PARENT_SCOPE)
endfunction()

# pelix.h: the list's lines, joined where a reason went to the next line.
file(READ "${SOURCE_DIR}/include/pelix.h" header)
string(REGEX REPLACE "\\\\\n *" " " header "${header}")
entries(c_list "${header}" "X\\(SEC_PELIX_VERIFY_([A-Z_]+), ([0-9]+), +\"([^\"]*)\"\\)" 2 3 1)
check("pelix.h SEC_PELIX_VERIFY_RESULTS" "${c_list}")

set(java_file "${SOURCE_DIR}/java/src/com/brisquane/security/pelix/VerificationResult.java")
file(READ "${java_file}" java)
entries(java_reasons "${java}" "/\\* ([0-9]+) \\*/ \"([^\"]*)\",\n" 1 2)
check("VerificationResult.java REASONS" "${java_reasons}")
entries(java_table "${java}" " \\* <tr><td>([0-9]+)</td><td>{@link #([A-Z_]+)}</td><td>([^<]*)</td></tr>" 1 3 2)
check("VerificationResult.java Javadoc table" "${java_table}")
entries(java_constants "${java}"
  "/\\*\\* ([0-9]+): ([^\n]*)\\. \\*/\n +public static final int ([A-Z_]+) = ([0-9]+)" 1 2 3)
check("VerificationResult.java constants" "${java_constants}")

# The same name for each code in C (without SEC_PELIX_VERIFY_) and in Java,
# and each Java constant's value its code.
foreach(pair IN LISTS java_constants_names java_table_names)
  list(FIND c_list_names "${pair}" at)
  if(at EQUAL -1)
    string(APPEND failures "\nVerificationResult.java: '${pair}' (code|name) is not pelix.h's name")
  endif()
endforeach()
entries(java_values "${java}"
  "/\\*\\* ([0-9]+): [^\n]*\\. \\*/\n +public static final int [A-Z_]+ = ([0-9]+)" 1 2)
foreach(pair IN LISTS java_values)
  string(REGEX MATCH "^([0-9]+)\\|(.*)$" _ "${pair}")
  if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    string(APPEND failures "\nVerificationResult.java: the constant of code ${CMAKE_MATCH_1} is ${CMAKE_MATCH_2}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the result-code reasons differ from doc/result-codes.txt:${failures}")
endif()
message(STATUS "pelix.h and VerificationResult carry the ${count} reasons of doc/result-codes.txt")
