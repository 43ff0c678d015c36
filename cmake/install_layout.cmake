# Where `cmake --install` puts the pieces a build against the installed
# package needs (cmake/StreamHookRaceConfig.cmake.in finds each of them
# relative to itself, so the prefix can move):
#   lib/stream_hook_race/       the check's code and libraries, as archives
#   include/stream_hook_race/   their headers, by folder (process/, toolkit/ ...)
#   share/stream_hook_race/units/  the units a user's build compiles into its
#                               check: target path, step limit, manual
#   libexec/stream_hook_race/   soak and soak_copy (the soak finds soak_copy
#                               beside its own file), vesk-path-refusal
#   bin/stream_hook_race_soak   a relative link to the soak
#   share/doc/stream_hook_race/ the manuals
#   lib/cmake/StreamHookRace/   the package's config, version and targets
include(GNUInstallDirs)
set(SHR_INSTALL_ARCHIVE_DIR "${CMAKE_INSTALL_LIBDIR}/stream_hook_race")
set(SHR_INSTALL_INCLUDE_DIR "${CMAKE_INSTALL_INCLUDEDIR}/stream_hook_race")
set(SHR_INSTALL_UNITS_DIR "${CMAKE_INSTALL_DATADIR}/stream_hook_race/units")
set(SHR_INSTALL_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/stream_hook_race")
set(SHR_INSTALL_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/stream_hook_race")
set(SHR_INSTALL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/StreamHookRace")
