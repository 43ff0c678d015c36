# Sourced, not run: what scripts/run-check and scripts/soak share about a
# vesk of the user's own. Both take `--vesk /abs/path/to/vesk` first and build
# the check for it in build-vesk/ (the own-vesk preset), so both must refuse
# the same paths in the same words, and build the same way.
#
# The sourcing script sets, before it sources this file:
#   program         the name its lines begin with ("run-check", "soak")
#   refused_status  its exit status for a refused command line
#
#   read_vesk_option "$@"
#       With `--vesk PATH` or `--vesk=PATH` first: sets own_vesk=true,
#       vesk=PATH and vesk_arguments to how many arguments the option took
#       (2 or 1), for the caller to shift. Otherwise own_vesk=false, vesk=""
#       and vesk_arguments=0. A path is refused, with one line on standard
#       error and status refused_status, before anything is configured (so no
#       cache keeps it), when it is:
#         missing:     "<program>: --vesk needs the absolute path of a vesk executable"
#         relative:    "<program>: --vesk needs an absolute path, got '<path>'"
#         not one the build can compile into the check: a ';', which CMake
#         takes for a list separator, a control character such as a newline,
#         or the end of the raw string literal that holds it, ')shr_path"':
#                      "<program>: --vesk: a path with ';' cannot be compiled into the check: <path>"
#                      "<program>: --vesk: a path with a control character cannot be compiled into the check"
#                      "<program>: --vesk: a path with ')shr_path\"' cannot be compiled into the check: <path>"
#         absent:      "<program>: --vesk: no such file: <path>"
#         no executable regular file:
#                      "<program>: --vesk: not an executable file: <path>"
#
#   build_for_own_vesk TARGET...
#       Configures build-vesk/ for $vesk and builds the targets there. Run
#       from the tree's root.

refuse() {
  echo "$program: $1" >&2
  exit "$refused_status"
}

read_vesk_option() {
  own_vesk=false
  vesk=""
  vesk_arguments=0
  case "${1-}" in
    --vesk)
      [ "$#" -ge 2 ] || refuse "--vesk needs the absolute path of a vesk executable"
      own_vesk=true
      vesk=$2
      vesk_arguments=2 ;;
    --vesk=*)
      own_vesk=true
      vesk=${1#--vesk=}
      vesk_arguments=1 ;;
    *) return 0 ;;
  esac
  case "$vesk" in
    /*) ;;
    *) refuse "--vesk needs an absolute path, got '$vesk'" ;;
  esac
  case "$vesk" in
    *\;*) refuse "--vesk: a path with ';' cannot be compiled into the check: $vesk" ;;
    *[[:cntrl:]]*) refuse "--vesk: a path with a control character cannot be compiled into the check" ;;
    *')shr_path"'*) refuse "--vesk: a path with ')shr_path\"' cannot be compiled into the check: $vesk" ;;
  esac
  [ -e "$vesk" ] || refuse "--vesk: no such file: $vesk"
  { [ -f "$vesk" ] && [ -x "$vesk" ]; } || refuse "--vesk: not an executable file: $vesk"
}

build_for_own_vesk() {
  cmake --preset own-vesk "-DVESK_PATH=$vesk" >/dev/null
  cmake --build --preset own-vesk --target "$@"
}
