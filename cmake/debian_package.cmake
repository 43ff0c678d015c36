# `cd build && cpack -G DEB`: the installed package as a Debian package,
# stream-hook-race_<version>_<architecture>.deb. Its dependencies are the
# shared libraries of the soak (dpkg-shlibdeps) and what a build against the
# package needs: CMake, a C++20 compiler, GoogleTest, ICU and Python 3 (the
# VESK refusal).
set(SHR_DEBIAN_MAINTAINER "stream_hook_race maintainers <maintainers@users.noreply.c-seed-ec930433.example>"
  CACHE STRING "Maintainer of the Debian package, as 'Name <address>'")

set(CPACK_PACKAGE_NAME stream_hook_race)
set(CPACK_PACKAGE_VENDOR "stream_hook_race maintainers")
set(CPACK_PACKAGE_CONTACT "${SHR_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exactly-once delivery check and race soak for vesk")
set(CPACK_PACKAGE_DESCRIPTION
  "stream_hook_race proves that vesk delivers a message sent to a session\n"
  "while its streaming listener runs, with the hook-check consulted shortly\n"
  "afterwards, exactly once across the two paths. This package holds the\n"
  "check's code as a CMake package (find_package(StreamHookRace),\n"
  "stream_hook_race_add_test), which builds the check against a vesk of the\n"
  "user's build and adds it to CTest, and the soak (stream_hook_race_soak),\n"
  "which runs many copies of the check and stages the race by holding the\n"
  "target's mailbox operations.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME stream-hook-race)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SHR_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A build of the user's own needs a tool for CMake's generator besides the
# compiler: make for the default one, or Ninja.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "cmake (>= 3.25), make | ninja-build, g++ (>= 4:12), libgtest-dev (>= 1.12), libicu-dev, python3")
set(CPACK_STRIP_FILES ON)

string(TIMESTAMP SHR_DEBIAN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(SHR_DEBIAN_CHANGELOG
"${CPACK_DEBIAN_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * stream_hook_race ${PROJECT_VERSION}, built from its tree by cpack -G DEB.

 -- ${SHR_DEBIAN_MAINTAINER}  ${SHR_DEBIAN_CHANGELOG_DATE}
")
configure_file(cmake/debian/docs.cmake.in "${PROJECT_BINARY_DIR}/package/debian_docs.cmake" @ONLY)
set(CPACK_INSTALL_SCRIPTS "${PROJECT_BINARY_DIR}/package/debian_docs.cmake")

include(CPack)
