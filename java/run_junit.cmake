# Runs the JUnit tests against the built library with the JVM's JNI checks on.
# Fails when a test fails and also when the JVM reports any misuse of JNI,
# which -Xcheck:jni prints as a warning without failing the run.
execute_process(
  COMMAND ${JAVA} -Xcheck:jni
    -Dpelix.library.path=${LIBRARY}
    -Dpelix.pki.dir=${PKI_DIR}
    -jar ${CONSOLE_JAR}
    --class-path ${CLASS_PATH}
    --scan-class-path
    --disable-banner --details=tree --fail-if-no-tests
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}")
message("${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JUnit run failed (exit status ${rc})")
endif()
set(all "${out}\n${err}")
if(all MATCHES "WARNING in native method|FATAL ERROR in native method|WARNING: JNI")
  message(FATAL_ERROR "the JVM reported a JNI problem")
endif()
