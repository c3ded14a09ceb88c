# Installation: `cmake --install <build> [--prefix P]` lays out a Debian-style
# tree under any prefix:
#
#   <libdir>/libPelixJniNative.so                       the library
#   <includedir>/pelix.h                                its C interface
#   <libdir>/cmake/PelixJniNative/                      CMake package
#   <libdir>/pkgconfig/pelix.pc                         pkg-config file
#   <datadir>/java/pelix-<version>.jar, pelix.jar       the Java API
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
set(PELIX_TRUSTS_TEST_KEYS FALSE)
get_filename_component(_pelix_pki "${PROJECT_SOURCE_DIR}/tests/pki" REALPATH)
foreach(_pelix_key IN ITEMS "${PELIX_LIVE_ROOT_KEY}" "${PELIX_TEST_ROOT_KEY}")
  get_filename_component(_pelix_key_dir "${_pelix_key}" REALPATH)
  get_filename_component(_pelix_key_dir "${_pelix_key_dir}" DIRECTORY)
  if(_pelix_key AND _pelix_key_dir STREQUAL _pelix_pki)
    set(PELIX_TRUSTS_TEST_KEYS TRUE)
  endif()
endforeach()
if(PELIX_TRUSTS_TEST_KEYS)
  set(PELIX_PC_TESTKEYS yes)
  install(CODE "message(WARNING \"This build trusts the TEST root keys of tests/pki \"
    \"(their private halves are public): never ship it.\")"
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
# Debian's layout: the versioned jar, and pelix.jar as a link to it.
if(TARGET pelix_java)
  get_target_property(_pelix_jar pelix_java JAR_FILE)
  set(_pelix_jar_name "pelix-${PROJECT_VERSION}.jar")
  install(FILES ${_pelix_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java
    RENAME ${_pelix_jar_name} COMPONENT java)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/java\")
    file(REMOVE \"\${_dir}/pelix.jar\")
    file(CREATE_LINK ${_pelix_jar_name} \"\${_dir}/pelix.jar\" SYMBOLIC)
    message(STATUS \"Installing: \${_dir}/pelix.jar -> ${_pelix_jar_name}\")"
    COMPONENT java)
endif()

# --- the pelix tool and its manual page --------------------------------------
if(TARGET pelix)
  install(TARGETS pelix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # pelix --version says when this build trusts the test keys.
  if(PELIX_TRUSTS_TEST_KEYS)
    target_compile_definitions(pelix PRIVATE PELIX_TRUSTS_TEST_KEYS=1)
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/result_codes.cmake)
  pelix_result_codes_troff(PELIX_MAN_RESULT_CODES)
  configure_file(${PROJECT_SOURCE_DIR}/doc/pelix.1.in
    ${PROJECT_BINARY_DIR}/pelix.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pelix.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
