# Installation: `cmake --install <build> [--prefix P]` lays out a Debian-style
# tree under any prefix:
#
#   <libdir>/libPelixJniNative.so                       the library
#   <includedir>/pelix.h                                its C interface
#   <libdir>/cmake/PelixJniNative/                      CMake package
#   <libdir>/pkgconfig/pelix.pc                         pkg-config file
#   <datadir>/java/pelix-<version>.jar, pelix.jar       the Java API
#   <datadir>/java/pelix-<version>-javadoc.jar, pelix-javadoc.jar   its documentation
#   <bindir>/pelix, <mandir>/man1/pelix.1               the tool and its page
#
# <libdir> is GNUInstallDirs' choice: lib/<multiarch> when the prefix is /usr
# on Debian, lib under any other prefix.  Every installed file names the
# others relative to itself, so the tree can be moved after installing.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELIX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/PelixJniNative"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(PELIX_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where pelix.pc goes, relative to the prefix")

# --- does this build trust the committed test PKI? ---------------------------
# The default root keys are tests/pki's, whose private halves are public.  The
# package says so (PelixJniNative_TEST_KEYS, pkg-config variable testkeys) and
# installing repeats the configure-time warning: such a build must not ship.
pelix_repository_keys("${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}"
  "${PROJECT_SOURCE_DIR}/tests/pki" _pelix_our_keys)
set(PELIX_TRUSTS_TEST_KEYS FALSE)
if(_pelix_our_keys)
  set(PELIX_TRUSTS_TEST_KEYS TRUE)
endif()
if(PELIX_TRUSTS_TEST_KEYS)
  set(PELIX_PC_TESTKEYS yes)
  if(_pelix_our_keys STREQUAL "live;test")
    set(_pelix_our_keys "live and test root keys")
  else()
    set(_pelix_our_keys "${_pelix_our_keys} root key")
  endif()
  install(CODE "message(WARNING \"This build trusts the repository's ${_pelix_our_keys} \"
    \"from tests/pki (private halves are public): never ship it.\")"
    COMPONENT runtime)
else()
  set(PELIX_PC_TESTKEYS no)
endif()

# --- the library and its header --------------------------------------------
# Soname policy: the soname is the plain file name, libPelixJniNative.so, with
# no version suffix and no versioned symlinks.  Android loads JNI libraries by
# that name and packages only plain .so files; ABI stability is promised by
# the exported-names list (tests/exports), which only ever grows.
get_target_property(_pelix_version PelixJniNative VERSION)
get_target_property(_pelix_soversion PelixJniNative SOVERSION)
if(_pelix_version OR _pelix_soversion)
  message(FATAL_ERROR "libPelixJniNative.so keeps an unversioned soname; "
                      "do not set VERSION or SOVERSION on it")
endif()

install(TARGETS PelixJniNative EXPORT PelixJniNativeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pelix.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# --- CMake package: find_package(PelixJniNative CONFIG) --------------------
install(EXPORT PelixJniNativeTargets
  NAMESPACE PelixJniNative::
  DESTINATION ${PELIX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/PelixJniNativeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelixJniNativeConfig.cmake
  INSTALL_DESTINATION ${PELIX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# The project version; 0.x releases may still change the C interface between
# minor versions, so only the same major.minor counts as compatible until 1.0.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_pelix_compat SameMinorVersion)
else()
  set(_pelix_compat SameMajorVersion)
endif()
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/PelixJniNativeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${_pelix_compat})
install(FILES
  ${PROJECT_BINARY_DIR}/PelixJniNativeConfig.cmake
  ${PROJECT_BINARY_DIR}/PelixJniNativeConfigVersion.cmake
  DESTINATION ${PELIX_INSTALL_CMAKEDIR} COMPONENT development)

# --- pkg-config: pkg-config --cflags --libs pelix ---------------------------
# The prefix is found from the .pc file's own place (${pcfiledir}), so the
# installed tree stays relocatable.  Absolute install dirs are kept as given.
set(_pelix_pc_dir "${PELIX_INSTALL_PKGCONFIGDIR}")
if(IS_ABSOLUTE "${_pelix_pc_dir}")
  set(PELIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # "lib/pkgconfig" -> "../..", "lib/x86_64-linux-gnu/pkgconfig" -> "../../.."
  file(RELATIVE_PATH _pelix_up "/prefix/${_pelix_pc_dir}" "/prefix")
  string(REGEX REPLACE "/+$" "" _pelix_up "${_pelix_up}")
  set(PELIX_PC_PREFIX "\${pcfiledir}/${_pelix_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(PELIX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(PELIX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelix.pc.in
  ${PROJECT_BINARY_DIR}/pelix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelix.pc
  DESTINATION ${PELIX_INSTALL_PKGCONFIGDIR} COMPONENT development)

# --- the Java API ------------------------------------------------------------
# Debian's layout: the versioned jar, and pelix.jar as a link to it; the
# same for the API's documentation (pelix-<version>-javadoc.jar).
if(TARGET pelix_java)
  get_target_property(_pelix_jar pelix_java JAR_FILE)
  get_target_property(_pelix_javadoc_jar pelix_java_javadoc JAR_FILE)
  foreach(_pelix_pair "${_pelix_jar}|pelix" "${_pelix_javadoc_jar}|pelix-javadoc")
    string(REPLACE "|" ";" _pelix_pair "${_pelix_pair}")
    list(GET _pelix_pair 0 _pelix_file)
    list(GET _pelix_pair 1 _pelix_link)
    string(REPLACE "pelix" "pelix-${PROJECT_VERSION}" _pelix_jar_name "${_pelix_link}.jar")
    install(FILES ${_pelix_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/java
      RENAME ${_pelix_jar_name} COMPONENT java)
    install(CODE "
      set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/java\")
      file(REMOVE \"\${_dir}/${_pelix_link}.jar\")
      file(CREATE_LINK ${_pelix_jar_name} \"\${_dir}/${_pelix_link}.jar\" SYMBOLIC)
      message(STATUS \"Installing: \${_dir}/${_pelix_link}.jar -> ${_pelix_jar_name}\")"
      COMPONENT java)
  endforeach()
endif()

# --- the pelix tool and its manual page --------------------------------------
if(TARGET pelix)
  install(TARGETS pelix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # pelix --version says when this build trusts the test keys.
  if(PELIX_TRUSTS_TEST_KEYS)
    target_compile_definitions(pelix_tool PRIVATE PELIX_TRUSTS_TEST_KEYS=1)
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/result_codes.cmake)
  pelix_result_codes_troff(PELIX_MAN_RESULT_CODES)
  configure_file(${PROJECT_SOURCE_DIR}/doc/pelix.1.in
    ${PROJECT_BINARY_DIR}/pelix.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pelix.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
