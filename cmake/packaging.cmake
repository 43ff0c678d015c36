# The installed package (cmake/install_layout.cmake says where each piece
# goes) and its Debian package: `cmake --install build --prefix P`, or
# `cd build && cpack -G DEB`.
include(CMakePackageConfigHelpers)

# Every installed library links these two, privately: the warnings carry
# nothing to a user's build, and ICU is the system's there.
install(TARGETS project_warnings shr_icu EXPORT StreamHookRaceTargets)
install(EXPORT StreamHookRaceTargets NAMESPACE StreamHookRace::
  FILE StreamHookRaceTargets.cmake DESTINATION "${SHR_INSTALL_CMAKE_DIR}")

file(RELATIVE_PATH SHR_PREFIX_FROM_CMAKE_DIR "/${SHR_INSTALL_CMAKE_DIR}" "/")
configure_package_config_file(cmake/StreamHookRaceConfig.cmake.in
  "${PROJECT_BINARY_DIR}/package/StreamHookRaceConfig.cmake"
  INSTALL_DESTINATION "${SHR_INSTALL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/StreamHookRaceConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
configure_file(cmake/StreamHookRaceAddTest.cmake.in
  "${PROJECT_BINARY_DIR}/package/StreamHookRaceAddTest.cmake" @ONLY)
install(FILES
  "${PROJECT_BINARY_DIR}/package/StreamHookRaceConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/StreamHookRaceConfigVersion.cmake"
  "${PROJECT_BINARY_DIR}/package/StreamHookRaceAddTest.cmake"
  cmake/StreamHookRacePathLiteral.cmake
  DESTINATION "${SHR_INSTALL_CMAKE_DIR}")

# stream_hook_race_add_test refuses a VESK path in scripts/run-check's words.
install(PROGRAMS scripts/vesk-path-refusal DESTINATION "${SHR_INSTALL_LIBEXEC_DIR}")

install(FILES README.md DESTINATION "${SHR_INSTALL_DOC_DIR}")
install(FILES tools/README.md DESTINATION "${SHR_INSTALL_DOC_DIR}/tools")

include(cmake/debian_package.cmake)
