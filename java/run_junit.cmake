# Runs the JUnit tests against the built library with the JVM's JNI checks on.
# Fails when a test fails and also when the JVM reports any misuse of JNI,
# which -Xcheck:jni prints as a warning without failing the run.
# PRELOAD: sanitizer runtimes for a library built with them.  Leak checks stay
# off there: the JVM never frees much of what it takes.
set(launcher)
if(PRELOAD)
  set(launcher ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}"
    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
endif()
execute_process(
  COMMAND ${launcher} ${JAVA} -Xcheck:jni
    -Dpelix.library.path=${LIBRARY}
    -Dpelix.pki.dir=${PKI_DIR}
    -Dpelix.readme=${README}
    -Dpelix.test.class.path=${CLASS_PATH}
    -jar ${CONSOLE_JAR}
    --class-path ${CLASS_PATH}
    --scan-class-path
    --disable-banner --details=tree --fail-if-no-tests
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# Every verification writes the secure-mode query's two log lines; count them
# rather than print thousands of them.
string(REGEX MATCHALL "\\[PELIX Lib\\] [^\n]*\n" log_lines "${err}")
list(LENGTH log_lines log_count)
string(REGEX REPLACE "[^\n]*\\[PELIX Lib\\] [^\n]*\n" "" err_shown "${err}")
message("${out}")
message("${err_shown}")
message("(${log_count} library log lines)")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JUnit run failed (exit status ${rc})")
endif()
set(all "${out}\n${err}")
if(all MATCHES "WARNING in native method|FATAL ERROR in native method|WARNING: JNI")
  message(FATAL_ERROR "the JVM reported a JNI problem")
endif()
