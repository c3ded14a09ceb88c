# root_key_config.cmake - the build trusts exactly the root keys it is
# configured with, and refuses keys it cannot use.  Run by ctest:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DOPENSSL=... [-DNM=...]
#         -P root_key_config.cmake
# Configures one small tree of the project (no tests, benchmarks, tools or
# Java) several times and compiles only the generated root-key source.

foreach(var SOURCE_DIR WORK_DIR GENERATOR OPENSSL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/keys")
set(keys "${WORK_DIR}/keys")
set(tree "${WORK_DIR}/tree")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# Keys of every kind the configuration must tell apart.  The two good ones
# come from the test PKI but live outside it, so no test-key warning is due.
file(COPY_FILE "${SOURCE_DIR}/tests/pki/chain-intermediate.pub.pem" "${keys}/other-live.pub.pem")
file(COPY_FILE "${SOURCE_DIR}/tests/pki/signer.pub.pem" "${keys}/other-test.pub.pem")
run(${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "${keys}/rsa2048.key.pem")
run(${OPENSSL} rsa -in "${keys}/rsa2048.key.pem" -pubout -out "${keys}/rsa2048.pub.pem")
run(${OPENSSL} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${keys}/ec.key.pem")
run(${OPENSSL} pkey -in "${keys}/ec.key.pem" -pubout -out "${keys}/ec.pub.pem")
run(${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3
    -out "${keys}/e3.key.pem")
run(${OPENSSL} rsa -in "${keys}/e3.key.pem" -pubout -out "${keys}/e3.pub.pem")
file(WRITE "${keys}/garbage.pub.pem" "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n")

# configure(<live> <test> <out_rc> <out_text>)
function(configure live test out_rc out_text)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${tree}" -G "${GENERATOR}"
      -DPELIX_BUILD_TESTS=OFF -DPELIX_BUILD_BENCHMARKS=OFF -DPELIX_BUILD_TOOLS=OFF
      -DPELIX_BUILD_JAVA=OFF -DPELIX_SANITIZE=
      "-DPELIX_LIVE_ROOT_KEY=${live}" "-DPELIX_TEST_ROOT_KEY=${test}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

# Each refused key: configuration fails, naming the variable and the cause.
set(good "${keys}/other-test.pub.pem")
set(refusals
  "${keys}/missing.pub.pem|PELIX_LIVE_ROOT_KEY|does not exist"
  "${keys}/rsa2048.pub.pem|PELIX_LIVE_ROOT_KEY|2048-bit modulus"
  "${keys}/ec.pub.pem|PELIX_LIVE_ROOT_KEY|not an RSA public key"
  "${keys}/e3.pub.pem|PELIX_LIVE_ROOT_KEY|exponent of exactly three bytes"
  "${keys}/rsa2048.key.pem|PELIX_LIVE_ROOT_KEY|is not a PEM public key"
  "${keys}/garbage.pub.pem|PELIX_LIVE_ROOT_KEY|not an RSA public key")
foreach(row IN LISTS refusals)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 key)
  list(GET row 1 variable)
  list(GET row 2 cause)
  configure("${key}" "${good}" rc text)
  if(rc EQUAL 0)
    message(FATAL_ERROR "configuring with ${key} succeeded")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${text}")
  if(NOT flat MATCHES "${variable}" OR NOT flat MATCHES "${cause}")
    message(FATAL_ERROR "configuring with ${key}: expected '${variable}' and '${cause}' in:\n${text}")
  endif()
  message(STATUS "refused as expected: ${key}")
endforeach()
# The test key is checked as strictly as the live one.
configure("${good}" "${keys}/rsa2048.pub.pem" rc text)
if(rc EQUAL 0 OR NOT text MATCHES "PELIX_TEST_ROOT_KEY")
  message(FATAL_ERROR "a 2048-bit test root key was not refused:\n${text}")
endif()

# Another pair of keys: the generated arrays hold exactly those keys.
configure("${keys}/other-live.pub.pem" "${keys}/other-test.pub.pem" rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with other keys failed:\n${text}")
endif()
if(text MATCHES "TEST root keys")
  message(FATAL_ERROR "warned about test keys for keys outside tests/pki")
endif()
# One of the two keys still the repository's: the warning names that key alone.
set(pki "${SOURCE_DIR}/tests/pki")
set(partial
  "${keys}/other-live.pub.pem|${pki}/test-root.pub.pem|the test root key is still the repository's|PELIX_TEST_ROOT_KEY to your own"
  "${pki}/live-root.pub.pem|${keys}/other-test.pub.pem|the live root key is still the repository's|PELIX_LIVE_ROOT_KEY to the real")
foreach(row IN LISTS partial)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 live)
  list(GET row 1 test)
  list(GET row 2 warning)
  list(GET row 3 advice)
  configure("${live}" "${test}" rc text)
  string(REGEX REPLACE "[ \n]+" " " flat "${text}")
  if(NOT rc EQUAL 0 OR NOT flat MATCHES "${warning}" OR NOT flat MATCHES "${advice}"
     OR flat MATCHES "TEST root keys")
    message(FATAL_ERROR "live ${live}, test ${test}: expected only '${warning}' in:\n${text}")
  endif()
  message(STATUS "warned as expected: ${warning}")
endforeach()
configure("${keys}/other-live.pub.pem" "${keys}/other-test.pub.pem" rc text)

file(READ "${tree}/generated/root_keys.cpp" source)
function(array_hex name out)
  if(NOT source MATCHES "${name}\\[[0-9]+\\] = {([^}]*)}")
    message(FATAL_ERROR "${name} not found in the generated source")
  endif()
  string(REGEX REPLACE "[^0-9a-fx]" "" hex "${CMAKE_MATCH_1}")
  string(REPLACE "0x" "" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
foreach(pair "TARNWIK_RED;other-live" "TARNWIK_BROWN;other-test")
  list(GET pair 0 prefix)
  list(GET pair 1 key)
  run(${OPENSSL} rsa -pubin -in "${keys}/${key}.pub.pem" -noout -modulus)
  string(REGEX REPLACE "^Modulus=|\n" "" want_m "${run_out}")
  string(TOLOWER "${want_m}" want_m)
  array_hex(${prefix}_M got_m)
  array_hex(${prefix}_E got_e)
  if(NOT got_m STREQUAL want_m)
    message(FATAL_ERROR "${prefix}_M is ${got_m}, the key's modulus is ${want_m}")
  endif()
  if(NOT got_e STREQUAL "010001")
    message(FATAL_ERROR "${prefix}_E is ${got_e}, not 010001")
  endif()
endforeach()

# The generated source compiles on its own and defines the four arrays as
# global read-only data.
set(object "CMakeFiles/pelix_objects.dir/generated/root_keys.cpp.o")
if(GENERATOR MATCHES "Ninja")
  run("${CMAKE_COMMAND}" --build "${tree}" --target "${object}")
else()
  run("${CMAKE_COMMAND}" --build "${tree}" --target pelix_objects -j 2)
endif()
if(NM)
  run(${NM} "${tree}/${object}")
  foreach(name TARNWIK_RED_M TARNWIK_RED_E TARNWIK_BROWN_M TARNWIK_BROWN_E)
    if(NOT run_out MATCHES " R ${name}\n")
      message(FATAL_ERROR "${name} is not global read-only data:\n${run_out}")
    endif()
  endforeach()
endif()
message(STATUS "the build trusts exactly the configured keys")
