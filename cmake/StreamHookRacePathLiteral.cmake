# shr_write_path_literal(<header> <macro> <path>)
# Writes <header>, which defines <macro> as a string literal of <path>: an
# absolute path or a generator expression such as $<TARGET_FILE:...>. The
# tree's build and a build against the installed package both compile their
# paths through it, so that a path reaches the check the same way in each.
#
# The path reaches the compiler in this header and never on a command line,
# where a '#', a quote or a '$(' would be read by the shell or Ninja. A plain
# path is written with every byte escaped, so that it is compiled as it
# stands, whatever it holds; the header is rewritten only when the path
# changes, so another path rebuilds one source and the link. A generator
# expression names a file of the build: it is written as a raw string literal
# once CMake has evaluated it.
include_guard(GLOBAL)

function(shr_write_path_literal header macro path)
  set(preamble "// Written by shr_write_path_literal (StreamHookRacePathLiteral.cmake).\n#pragma once\n")
  string(GENEX_STRIP "${path}" plain)
  if("${plain}" STREQUAL "${path}")
    string(HEX "${path}" bytes)
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${bytes}")
    file(CONFIGURE OUTPUT "${header}"
         CONTENT "${preamble}#define ${macro} \"${escaped}\"\n" @ONLY)
  else()
    file(GENERATE OUTPUT "${header}"
         CONTENT "${preamble}#define ${macro} R\"shr_path(${path})shr_path\"\n")
  endif()
endfunction()
