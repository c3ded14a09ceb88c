# log_target.cmake - where the library's log lines go in a real process, for
# each value of PELIX_LOG.  Run by ctest:
#   cmake -DPROBE=... -DWORK_DIR=... [-DEMULATOR=...] -P log_target.cmake

cmake_policy(SET CMP0007 NEW)
foreach(var PROBE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(lines "I/[PELIX Lib] : LIVE\nI/[PELIX Lib] : RESULT OK\n")
set(file "${WORK_DIR}/pelix.log")
file(WRITE "${file}" "earlier line\n")

# Each case: the value ("-" for unset), what stderr must hold, what the log
# file must hold afterwards ("-" for untouched); in both, L stands for the two
# lines and E for the file's earlier line.  A file is appended to; a file that
# cannot be opened, a relative path or an unknown value keep stderr, and no
# file appears in the working directory.
set(cases
  "-|L|-"
  "|L|-"
  "stderr|L|-"
  "off||-"
  "${file}||EL"
  "${file}||ELL"
  "${WORK_DIR}/no-such-folder/pelix.log|L|-"
  "relative.log|L|-"
  "OFF|L|-")
function(expand text out)
  string(REPLACE "E" "earlier line\n" text "${text}")
  string(REPLACE "L" "${lines}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 value)
  list(GET row 1 want_err)
  list(GET row 2 want_file)
  expand("${want_err}" want_err)
  if(NOT want_file STREQUAL "-")
    expand("${want_file}" want_file)
  endif()
  if(value STREQUAL "-")
    set(env -E env --unset=PELIX_LOG)
  else()
    set(env -E env "PELIX_LOG=${value}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${env} ${EMULATOR} "${PROBE}"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "status 0 mode 1\n")
    message(FATAL_ERROR "PELIX_LOG='${value}': probe failed (${rc}): ${out}${err}")
  endif()
  if(NOT err STREQUAL want_err)
    message(FATAL_ERROR "PELIX_LOG='${value}': stderr is\n'${err}'\nexpected\n'${want_err}'")
  endif()
  if(NOT want_file STREQUAL "-")
    file(READ "${file}" got_file)
    if(NOT got_file STREQUAL want_file)
      message(FATAL_ERROR "PELIX_LOG='${value}': the log file holds\n'${got_file}'\nexpected\n'${want_file}'")
    endif()
  endif()
  message(STATUS "PELIX_LOG='${value}': as expected")
endforeach()
if(EXISTS "${WORK_DIR}/relative.log")
  message(FATAL_ERROR "a relative PELIX_LOG created a file")
endif()
