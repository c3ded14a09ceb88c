# jni.h for the Java bridge.  Only the headers are needed: the virtual machine
# binds the entry points by name, so the library never links against libjvm.
#
# PELIX_JNI_INCLUDE_DIR names the folder holding jni.h (jni_md.h is looked for
# beside it and in its platform subfolder).  On Android the NDK sysroot has
# jni.h; elsewhere the JDK's headers are used.  A cross build without a JDK
# for its target (32-bit ARM here) uses the build machine's JDK headers: the
# Linux jni_md.h defines jint as int and jlong by _LP64, so it fits any width.
set(PELIX_JNI_INCLUDE_DIR "" CACHE PATH "Folder holding jni.h")

if(NOT PELIX_JNI_INCLUDE_DIR)
  if(ANDROID)
    find_path(PELIX_JNI_SYSROOT_DIR jni.h)
    set(_pelix_jni_dir "${PELIX_JNI_SYSROOT_DIR}")
  else()
    # The JDK lives outside any cross sysroot, so search the host as well.
    find_package(JNI QUIET)
    if(JNI_INCLUDE_DIRS)
      list(GET JNI_INCLUDE_DIRS 0 _pelix_jni_dir)
    else()
      file(GLOB _pelix_jdk_includes /usr/lib/jvm/*/include/jni.h)
      if(_pelix_jdk_includes)
        list(GET _pelix_jdk_includes 0 _pelix_jni_header)
        get_filename_component(_pelix_jni_dir ${_pelix_jni_header} DIRECTORY)
      endif()
    endif()
  endif()
  if(_pelix_jni_dir)
    set(PELIX_JNI_INCLUDE_DIR "${_pelix_jni_dir}" CACHE PATH "Folder holding jni.h" FORCE)
  endif()
endif()

if(NOT EXISTS "${PELIX_JNI_INCLUDE_DIR}/jni.h")
  message(FATAL_ERROR "jni.h not found: install a JDK (openjdk-17-jdk-headless) "
                      "or set PELIX_JNI_INCLUDE_DIR")
endif()

set(PELIX_JNI_INCLUDE_DIRS "${PELIX_JNI_INCLUDE_DIR}")
if(EXISTS "${PELIX_JNI_INCLUDE_DIR}/linux/jni_md.h")
  list(APPEND PELIX_JNI_INCLUDE_DIRS "${PELIX_JNI_INCLUDE_DIR}/linux")
endif()
message(STATUS "jni.h: ${PELIX_JNI_INCLUDE_DIR}")
