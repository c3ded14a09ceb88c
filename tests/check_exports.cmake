# Compares the dynamic symbol table of LIB with the names listed in the
# files EXPECTED_DIR/*.txt (one file per area of the library), and checks
# that no test seam is in it.
cmake_policy(SET CMP0007 NEW)

# nm_lines(<out> <option>...) - what nm with <option>s says of LIB, a list
# item a line.
function(nm_lines out)
  execute_process(COMMAND ${NM} ${ARGN} ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}")
  endif()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

nm_lines(lines -D --defined-only)
set(actual)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the linker's own version node has type A.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND actual ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
file(GLOB lists ${EXPECTED_DIR}/*.txt)
set(expected)
foreach(f IN LISTS lists)
  file(STRINGS ${f} names REGEX "^[A-Za-z_]")
  list(APPEND expected ${names})
endforeach()
list(SORT actual)
list(REMOVE_DUPLICATES actual)
list(SORT expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "export mismatch\n  missing: ${missing}\n  unexpected: ${extra}")
endif()
list(LENGTH actual n)
message(STATUS "exports match (${n} names)")

# No test machinery in the shipped library, not even as a local symbol: the
# seams are linked around the library's objects by the programs that use
# them, never into it.
nm_lines(lines)
set(seams)
foreach(line IN LISTS lines)
  if(line MATCHES "([Ss]eam|fail_nth|log_sink|LogSink|[Ii]nject|FaultHeap|__wrap_|__real_)")
    list(APPEND seams "${line}")
  endif()
endforeach()
list(LENGTH lines n_all)
if(n_all LESS 10)
  message(FATAL_ERROR "${NM} lists almost nothing in ${LIB}: is it stripped?")
endif()
if(seams)
  string(REPLACE ";" "\n  " seams "${seams}")
  message(FATAL_ERROR "test seams in the shipped library:\n  ${seams}")
endif()
message(STATUS "no seam symbol among the library's ${n_all} symbols")
