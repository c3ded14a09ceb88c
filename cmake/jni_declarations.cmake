# The C declarations of the Java class's native methods, for the bridge and
# its test: written by javac -h when the Java class is built, so that a
# changed Java signature fails to compile; otherwise (Android, cross builds,
# PELIX_BUILD_JAVA=OFF) the checked-in copy in jni/header/, which the
# jni_header test keeps equal to javac's.  Included once java/ and tests/
# are read: it looks for their targets (pelix_java, pelix_jni_header,
# test_bridge).
set(PELIX_JNI_HEADER com_brisquane_security_pelix_PelixNativeAccessorBase.h)
add_library(pelix_jni_declarations INTERFACE)
if(TARGET pelix_jni_header)
  # Copied from javac's output as a declared output of the jar, so that the
  # build knows the bridge depends on it.
  get_target_property(_pelix_jar pelix_java JAR_FILE)
  set(_pelix_jni_dir ${PROJECT_BINARY_DIR}/jni-declarations)
  add_custom_command(OUTPUT ${_pelix_jni_dir}/${PELIX_JNI_HEADER}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${PROJECT_BINARY_DIR}/java/jni-header/${PELIX_JNI_HEADER} ${_pelix_jni_dir}/${PELIX_JNI_HEADER}
    DEPENDS ${_pelix_jar} pelix_java
    COMMENT "JNI declarations of the Java class's native methods")
  add_custom_target(pelix_jni_declarations_header DEPENDS ${_pelix_jni_dir}/${PELIX_JNI_HEADER})
  target_include_directories(pelix_jni_declarations INTERFACE ${_pelix_jni_dir})
  add_dependencies(pelix_objects pelix_jni_declarations_header)
  if(PELIX_BUILD_TESTS)
    add_test(NAME jni_header
      COMMAND ${CMAKE_COMMAND}
        -DGENERATED=${_pelix_jni_dir}/${PELIX_JNI_HEADER}
        -DCHECKED_IN=${PROJECT_SOURCE_DIR}/jni/header/${PELIX_JNI_HEADER}
        -P ${PROJECT_SOURCE_DIR}/tests/jni/compare_header.cmake)
  endif()
else()
  target_include_directories(pelix_jni_declarations INTERFACE ${PROJECT_SOURCE_DIR}/jni/header)
endif()
target_link_libraries(pelix_objects PRIVATE pelix_jni_declarations)
if(TARGET test_bridge)
  target_link_libraries(test_bridge PRIVATE pelix_jni_declarations)
endif()
