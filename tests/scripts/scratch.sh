# What the scripts' tests share, sourced after their arguments are read
# (dash's `.` passes no arguments, so the folder's name comes in a variable):
#
#   scratch_name=NAME; . scratch.sh
#
# makes $scratch, a folder of the test's own under TMPDIR that is removed
# however the test ends, and fail TEXT, which says what went wrong on
# standard error and counts it in $failures; a test ends with
# `passed_if_no_failure TEXT`, which says TEXT when nothing failed and gives
# the test's status.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$scratch_name.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  printf 'FAIL: %s\n' "$1" >&2
  failures=$((failures + 1))
}

passed_if_no_failure() {
  [ "$failures" -eq 0 ] && echo "$1"
  [ "$failures" -eq 0 ]
}
