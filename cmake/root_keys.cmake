# root_keys.cmake - turns an RSA public key in PEM into the C array text of
# its modulus and exponent.  Used by verify.cmake at configure time and by the
# build-configuration test.  openssl runs on the build host, so cross builds
# work the same way.

find_program(PELIX_OPENSSL_EXECUTABLE openssl
  DOC "openssl command line, used at configure time to read the root keys")

# pelix_read_root_key(<what> <pem> <out_modulus_hex> <out_exponent_hex>)
# Fails configuration, naming <what> and the file, unless <pem> is a readable
# "-----BEGIN PUBLIC KEY-----" file holding an RSA key with a 1024-bit modulus
# and an exponent of exactly three bytes.  The outputs are lower-case hex of
# 128 and 3 bytes.
function(pelix_read_root_key what pem out_modulus out_exponent)
  if(NOT PELIX_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "${what}: the openssl command line is needed to read the root keys; install openssl or set PELIX_OPENSSL_EXECUTABLE")
  endif()
  if(NOT EXISTS "${pem}" OR IS_DIRECTORY "${pem}")
    message(FATAL_ERROR "${what}: root key file '${pem}' does not exist")
  endif()
  file(READ "${pem}" text LIMIT 65536)
  if(NOT text MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${what}: '${pem}' is not a PEM public key (expected '-----BEGIN PUBLIC KEY-----', as 'openssl rsa -pubout' writes it)")
  endif()
  execute_process(
    COMMAND "${PELIX_OPENSSL_EXECUTABLE}" rsa -pubin -in "${pem}" -noout -text -modulus
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: '${pem}' is not an RSA public key (openssl: ${err})")
  endif()
  if(NOT out MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    message(FATAL_ERROR "${what}: cannot read the key size of '${pem}'")
  endif()
  set(bits ${CMAKE_MATCH_1})
  if(NOT out MATCHES "Modulus=([0-9A-Fa-f]+)")
    message(FATAL_ERROR "${what}: cannot read the modulus of '${pem}'")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" modulus)
  string(LENGTH "${modulus}" modulus_digits)
  if(NOT bits EQUAL 1024 OR NOT modulus_digits EQUAL 256)
    message(FATAL_ERROR "${what}: '${pem}' has a ${bits}-bit modulus; the root keys must have a 1024-bit modulus")
  endif()
  if(NOT out MATCHES "Exponent: ([0-9]+) \\(0x([0-9A-Fa-f]+)\\)")
    message(FATAL_ERROR "${what}: cannot read the public exponent of '${pem}'")
  endif()
  set(exponent_dec ${CMAKE_MATCH_1})
  string(TOLOWER "${CMAKE_MATCH_2}" exponent)
  string(LENGTH "${exponent}" exponent_digits)
  if(exponent_digits EQUAL 5)
    set(exponent "0${exponent}")
    set(exponent_digits 6)
  endif()
  if(NOT exponent_digits EQUAL 6)
    message(FATAL_ERROR "${what}: '${pem}' has the public exponent ${exponent_dec}; the root keys need an exponent of exactly three bytes (65536 to 16777215, e.g. 65537)")
  endif()
  set(${out_modulus} "${modulus}" PARENT_SCOPE)
  set(${out_exponent} "${exponent}" PARENT_SCOPE)
endfunction()

# pelix_repository_keys(<live_pem> <test_pem> <pki_dir> <out>)
# Sets <out> to the list of the root keys ("live", "test") that are still the
# repository's own: files in <pki_dir>, whose private halves are public.
function(pelix_repository_keys live_pem test_pem pki_dir out)
  get_filename_component(pki "${pki_dir}" REALPATH)
  set(ours "")
  foreach(key live test)
    get_filename_component(real "${${key}_pem}" REALPATH)
    get_filename_component(dir "${real}" DIRECTORY)
    if(${key}_pem AND dir STREQUAL pki)
      list(APPEND ours ${key})
    endif()
  endforeach()
  set(${out} "${ours}" PARENT_SCOPE)
endfunction()

# pelix_warn_test_keys(<live_pem> <test_pem> <pki_dir>)
# Warns when a root key is still one of the repository's, naming only the
# key that still is.
function(pelix_warn_test_keys live_pem test_pem pki_dir)
  pelix_repository_keys("${live_pem}" "${test_pem}" "${pki_dir}" ours)
  if(ours STREQUAL "live;test")
    message(WARNING "This build trusts the project's TEST root keys from tests/pki "
      "(private halves are public). It is for testing only and must not ship: set "
      "PELIX_LIVE_ROOT_KEY and PELIX_TEST_ROOT_KEY to the real root public keys.")
  elseif(ours STREQUAL "live")
    message(WARNING "PELIX_TEST_ROOT_KEY is set, but the live root key is still the "
      "repository's (${live_pem}, whose private half is public): this build accepts "
      "content signed with the repository's keys and must not ship. Set "
      "PELIX_LIVE_ROOT_KEY to the real live root public key.")
  elseif(ours STREQUAL "test")
    message(WARNING "PELIX_LIVE_ROOT_KEY is set, but the test root key is still the "
      "repository's (${test_pem}, whose private half is public). It is handed to "
      "native callers, so the build must not ship with it: set PELIX_TEST_ROOT_KEY "
      "to your own test root public key.")
  endif()
endfunction()

# pelix_hex_to_c_bytes(<hex> <out>) - "0x12, 0x34, ..." with a line break
# every twelve bytes.
function(pelix_hex_to_c_bytes hex out)
  string(LENGTH "${hex}" digits)
  set(lines "")
  set(pos 0)
  while(pos LESS digits)
    string(SUBSTRING "${hex}" ${pos} 24 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
    string(APPEND lines "    ${chunk}\n")
    math(EXPR pos "${pos} + 24")
  endwhile()
  string(REGEX REPLACE ", \n$" "" lines "${lines}")
  string(REGEX REPLACE " \n" "\n" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# pelix_write_root_keys(<live_pem> <test_pem> <out_source>)
# Writes the source that defines the four exported root-key arrays.  The
# file is rewritten only when its text changes, so a re-configure does not
# rebuild the library for nothing.
function(pelix_write_root_keys live_pem test_pem out_source)
  pelix_read_root_key(PELIX_LIVE_ROOT_KEY "${live_pem}" red_m red_e)
  pelix_read_root_key(PELIX_TEST_ROOT_KEY "${test_pem}" brown_m brown_e)
  pelix_hex_to_c_bytes(${red_m} red_m_c)
  pelix_hex_to_c_bytes(${red_e} red_e_c)
  pelix_hex_to_c_bytes(${brown_m} brown_m_c)
  pelix_hex_to_c_bytes(${brown_e} brown_e_c)
  get_filename_component(live_name "${live_pem}" NAME)
  get_filename_component(test_name "${test_pem}" NAME)
  set(text "// Generated at configure time from the root public keys ${live_name}
// (live) and ${test_name} (test).  Do not edit: change PELIX_LIVE_ROOT_KEY or
// PELIX_TEST_ROOT_KEY and re-configure.

#include \"pelix.h\"

// The declarations in pelix.h give these definitions external linkage and
// default visibility.
extern \"C\" {

// Live root key: the only key a certificate chain can end in.
const unsigned char TARNWIK_RED_M[128] = {
${red_m_c}
};
const unsigned char TARNWIK_RED_E[3] = {
${red_e_c}
};

// Test root key: handed out to native callers, trusted by no verification.
const unsigned char TARNWIK_BROWN_M[128] = {
${brown_m_c}
};
const unsigned char TARNWIK_BROWN_E[3] = {
${brown_e_c}
};

}  // extern \"C\"
")
  set(old "")
  if(EXISTS "${out_source}")
    file(READ "${out_source}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out_source}" "${text}")
  endif()
endfunction()
