# Sourced, not run: what scripts/run-check and scripts/soak share about which
# vesk they build the check for and where. Both take, before their other
# arguments and in either order:
#   --vesk PATH        a vesk of the user's own, by its absolute path; the
#                      check is built for it in build-vesk/ (the own-vesk
#                      preset). Without it: the reference vesk, in build/.
#   --build-dir DIR    build in DIR instead, with the same preset's settings;
#                      a relative DIR is taken from the caller's directory.
#                      Without --vesk, the check there checks DIR/bin/vesk,
#                      the reference built in DIR. The tests build this way,
#                      so that build/ and build-vesk/ stay the user's.
# Both refuse the same command lines in the same words, and build the same way.
#
# The sourcing script sets, before it sources this file:
#   root            the tree's root, absolute
#   program         the name its lines begin with ("run-check", "soak")
#   refused_status  its exit status for a refused command line
#
#   read_build_options "$@"
#       Reads the options above and sets own_vesk (true or false), vesk (the
#       path, or ""), build_dir (the absolute DIR, or "") and options_taken
#       (how many arguments they took, for the caller to shift). Refuses, with
#       one line on standard error and status refused_status:
#         "<program>: --vesk needs the absolute path of a vesk executable"
#         "<program>: --vesk needs an absolute path, got '<path>'"
#         "<program>: --build-dir needs a folder" (also for a value that
#                                                   starts with '-')
#       It runs no other program, so that it works before scripts/setup.
#
#   check_build_options
#       After scripts/setup (which installs Python 3): refuses, in the same
#       way, before anything is configured (so no cache keeps it and no
#       folder is made), a --vesk path that scripts/vesk-path-refusal refuses
#       (a character that the build or the check's --help would read as
#       something else: '$<', ';', a quote, a backslash, a control or format
#       character, ...), a --build-dir that it refuses as a build folder, and
#       a vesk that cannot run:
#         "<program>: --vesk: <the reason, ending with the path>"
#         "<program>: --build-dir: <the reason, ending with the path>"
#         "<program>: --build-dir: not a folder: <DIR>"
#         "<program>: --vesk: no such file: <path>"
#         "<program>: --vesk: not an executable file: <path>"
#       Then sets build_folder, the absolute folder the check is built in, and
#       checked_vesk, the path of the vesk the check built there runs.
#
#   build_check TARGET...
#       Configures build_folder for checked_vesk and builds the targets there.
#       Everything it prints goes to standard error.

refuse() {
  printf '%s: %s\n' "$program" "$1" >&2
  exit "$refused_status"
}

read_build_options() {
  own_vesk=false
  vesk=""
  build_dir_given=false
  build_dir=""
  options_taken=0
  while :; do
    case "${1-}" in
      --vesk)
        [ "$#" -ge 2 ] || refuse "--vesk needs the absolute path of a vesk executable"
        own_vesk=true
        vesk=$2
        shift 2
        options_taken=$((options_taken + 2)) ;;
      --vesk=*)
        own_vesk=true
        vesk=${1#--vesk=}
        shift
        options_taken=$((options_taken + 1)) ;;
      --build-dir)
        [ "$#" -ge 2 ] || refuse "--build-dir needs a folder"
        build_dir_given=true
        build_dir=$2
        shift 2
        options_taken=$((options_taken + 2)) ;;
      --build-dir=*)
        build_dir_given=true
        build_dir=${1#--build-dir=}
        shift
        options_taken=$((options_taken + 1)) ;;
      *) break ;;
    esac
  done
  if $own_vesk; then
    case "$vesk" in
      /*) ;;
      *) refuse "--vesk needs an absolute path, got '$vesk'" ;;
    esac
  fi
  if $build_dir_given; then
    # An option after --build-dir is its missing value, not a folder: a
    # folder whose name starts with '-' is given as ./-name.
    case "$build_dir" in
      "" | -*) refuse "--build-dir needs a folder" ;;
      /*) ;;
      *) build_dir=$PWD/$build_dir ;;
    esac
    # A trailing slash would show in every path made from the folder.
    while [ "${#build_dir}" -gt 1 ] && [ "${build_dir%/}" != "$build_dir" ]; do
      build_dir=${build_dir%/}
    done
  fi
}

line_feed='
'

# refuse_what_cannot_be_compiled <option> [--build-folder] <path>
refuse_what_cannot_be_compiled() {
  option=$1
  shift
  # The two lines, the reason and the path as shown, with an end mark that
  # keeps a blank at the end of the path from being dropped.
  refusal=$(python3 "$root/scripts/vesk-path-refusal" "$@" && echo .) || exit 1
  refusal=${refusal%.}
  [ -n "$refusal" ] || return 0
  refusal=${refusal%?}  # the second line's line feed
  refuse "$option: ${refusal%%"$line_feed"*}: ${refusal#*"$line_feed"}"
}

check_build_options() {
  if [ -n "$build_dir" ]; then
    refuse_what_cannot_be_compiled --build-dir --build-folder "$build_dir"
    [ ! -e "$build_dir" ] || [ -d "$build_dir" ] || refuse "--build-dir: not a folder: $build_dir"
  fi
  if $own_vesk; then
    refuse_what_cannot_be_compiled --vesk "$vesk"
    [ -e "$vesk" ] || refuse "--vesk: no such file: $vesk"
    { [ -f "$vesk" ] && [ -x "$vesk" ]; } || refuse "--vesk: not an executable file: $vesk"
    build_folder=${build_dir:-$root/build-vesk}
    checked_vesk=$vesk
  else
    build_folder=${build_dir:-$root/build}
    checked_vesk=$build_folder/bin/vesk
  fi
}

# The preset gives the build's settings; a folder of the caller's own
# replaces the preset's folder, and the reference built there is its vesk.
build_check() {
  if $own_vesk; then preset=own-vesk; else preset=default; fi
  if [ -n "$build_dir" ]; then
    (cd "$root" && cmake --preset "$preset" -B "$build_dir" "-DVESK_PATH=$checked_vesk" >/dev/null &&
      cmake --build "$build_dir" --target "$@") >&2
  elif $own_vesk; then
    (cd "$root" && cmake --preset own-vesk "-DVESK_PATH=$checked_vesk" >/dev/null &&
      cmake --build --preset own-vesk --target "$@") >&2
  else
    (cd "$root" && cmake --preset default >/dev/null &&
      cmake --build --preset default --target "$@") >&2
  fi
}
