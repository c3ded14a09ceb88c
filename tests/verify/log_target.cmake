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

set(fifo "${WORK_DIR}/pelix.fifo")
execute_process(COMMAND mkfifo "${fifo}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${fifo}")
endif()
set(new_file "${WORK_DIR}/new.log")

# Each case: the value ("-" for unset), what stderr must hold, what the log
# file must hold afterwards ("-" for untouched); in both, L stands for the two
# lines and E for the file's earlier line.  A file is appended to; a file that
# cannot be opened, a relative path or an unknown value keep stderr, and no
# file appears in the working directory.  Only a regular file is taken: a
# FIFO that no one reads (which must not hold the probe up) and a device keep
# stderr.  A missing file is made, 0600 even under a umask of 0.
set(cases
  "-|L|-"
  "|L|-"
  "stderr|L|-"
  "off||-"
  "${file}||EL"
  "${file}||ELL"
  "${WORK_DIR}/no-such-folder/pelix.log|L|-"
  "relative.log|L|-"
  "OFF|L|-"
  "${fifo}|L|-"
  "/dev/null|L|-"
  "${new_file}||-")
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
  execute_process(COMMAND "${CMAKE_COMMAND}" ${env} sh -c "umask 0 && exec \"$@\"" sh
      ${EMULATOR} "${PROBE}"
    WORKING_DIRECTORY "${WORK_DIR}" TIMEOUT 60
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
execute_process(COMMAND stat -c %a "${new_file}" OUTPUT_VARIABLE mode
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "600")
  message(FATAL_ERROR "a new log file was made with mode ${mode}, not 600")
endif()
file(READ "${new_file}" got_file)
if(NOT got_file STREQUAL lines)
  message(FATAL_ERROR "the new log file holds\n'${got_file}'")
endif()
