# Runs the JUnit tests against the built library with the JVM's JNI checks on.
# Fails when a test fails and also when the JVM reports any misuse of JNI,
# which -Xcheck:jni prints as a warning without failing the run.
# PRELOAD: sanitizer runtimes for a library built with them.  Leak checks stay
# off there: the JVM never frees much of what it takes.
# TSAN: the library is built with ThreadSanitizer.  The JVM itself is not, so
# its own threads, synchronised by code the sanitizer does not see, make it
# report races inside libjvm; the reports go to files in TSAN_LOG_DIR (also
# those of the JVMs that tests start), and the run fails when one of them
# names a frame of the library.
set(launcher)
if(PRELOAD)
  set(launcher ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}"
    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
  if(TSAN)
    file(REMOVE_RECURSE "${TSAN_LOG_DIR}")
    file(MAKE_DIRECTORY "${TSAN_LOG_DIR}")
    list(APPEND launcher
      "TSAN_OPTIONS=log_path=${TSAN_LOG_DIR}/report:exitcode=0:handle_segv=0:report_signal_unsafe=0")
  endif()
endif()
execute_process(
  COMMAND ${launcher} ${JAVA} -Xcheck:jni
    -Dpelix.library.path=${LIBRARY}
    -Dpelix.pki.dir=${PKI_DIR}
    -Dpelix.using.doc=${USING_DOC}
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
if(TSAN)
  # One file per process; a report names each frame's module in brackets.
  file(GLOB reports "${TSAN_LOG_DIR}/report.*")
  set(total 0)
  set(ours "")
  foreach(report ${reports})
    file(READ "${report}" text)
    string(REGEX MATCHALL "WARNING: ThreadSanitizer" warnings "${text}")
    list(LENGTH warnings count)
    math(EXPR total "${total} + ${count}")
    if(text MATCHES "\\(libPelixJniNative")
      list(APPEND ours "${report}")
    endif()
  endforeach()
  list(LENGTH ours files)
  message("(ThreadSanitizer: ${total} reports in all, inside the JVM but for ${files} processes whose reports name the library)")
  if(ours)
    foreach(report ${ours})
      file(READ "${report}" text)
      message("${text}")
    endforeach()
    message(FATAL_ERROR "ThreadSanitizer reported races that involve the library")
  endif()
endif()
