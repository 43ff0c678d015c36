#!/bin/sh
# scripts/run-check and scripts/soak build the check for the vesk they are
# given and run that file, whatever its path holds (blanks, letters of any
# script, '$', quotes, '#', the shell's special characters), and name it
# byte for byte: on standard error, in the check's --help and, for the soak,
# in its summary. Their standard output holds what the check or the soak
# printed, and nothing of the build. The user's vesk here is the test double,
# a correct target unless its environment says otherwise, behind a script at
# each odd path that logs the path it was started by.
#
#   own_vesk_paths_test.sh <source dir> <vesk_double> <build folder> run-check|soak
#
# Everything is built in <build folder>, this test's own (--build-dir), first
# for the reference vesk, then reconfigured for each path, so that another
# path rebuilds one source and the link; the tree's build-vesk/, the user's,
# must be left as it was. The scripts run from a directory outside the tree,
# as a user's would.
set -u
source_dir=$1
double=$2
build=$3
script=$4
scratch_name=own-vesk-paths; . "$(dirname "$0")/scratch.sh"

# Two test runs of one build (two ctest at once) would reconfigure the folder
# under each other: each holds a lock beside it while it uses it (on a
# descriptor that the programs it runs are not given).
mkdir -p "$(dirname "$build")"
exec 9>>"$build.lock"
flock 9 || { echo "FAIL: cannot lock $build.lock" >&2; exit 1; }

# What build-vesk/ holds that a configure or a build there would change.
user_build_state() {
  for file in build-vesk build-vesk/CMakeCache.txt build-vesk/build.ninja \
              build-vesk/bin/stream_hook_race build-vesk/bin/soak; do
    if [ -e "$source_dir/$file" ]; then
      stat -c '%n %y %s' "$source_dir/$file"
    else
      echo "$file absent"
    fi
  done
}
user_build_before=$(user_build_state)

mkdir -p "$scratch/elsewhere" "$scratch/vesks"
cat >"$scratch/named_in_help.py" <<'PY'
# The vesk a check's --help names: its paragraph, laid out over lines, read
# back as one line.
import sys
help = sys.stdin.buffer.read()
start = help.find(b"The vesk it checks, fixed when it was built:")
paragraph = help[start:].split(b"\n\n")[0] if start >= 0 else b""
named = paragraph.replace(b"\n", b" ").split(b":", 1)[-1].strip(b" ")
sys.stdout.buffer.write(named)
PY
cat >"$scratch/summary_target.py" <<'PY'
import json, sys
sys.stdout.buffer.write(json.load(open(sys.argv[1], encoding="utf-8"))["target"].encode("utf-8"))
PY

# The check's output with its timings left out, to compare two runs by.
without_figures() { sed 's/[0-9][0-9]*/N/g' "$1"; }

# The lines a build prints: Ninja's progress and verdict, CMake's.
build_lines() { grep -E '^\[[0-9]+/[0-9]+\]|^ninja: |^-- |^CMake ' "$1"; }

# expect_ran_only <vesk> <what ran>: the log holds the starts of that vesk alone.
expect_ran_only() {
  [ -s "$scratch/ran" ] || fail "$2: $1 was never started"
  if grep -qvxF -- "$1" "$scratch/ran"; then
    fail "$2: started another vesk than $1: $(grep -vxF -- "$1" "$scratch/ran" | head -n 1)"
  fi
}

# run_script <arguments...>: the script under test, from outside the tree,
# building in the test's folder; its status in $status.
run_script() {
  (cd "$scratch/elsewhere" && VESK_DOUBLE_LOG="$scratch/double.log" \
     "$source_dir/scripts/$script" --build-dir "$build" "$@") \
    >"$scratch/out" 2>"$scratch/err" </dev/null 9>&-
  status=$?
}

# expect_clean_run <what ran> <first line of standard error>
expect_clean_run() {
  [ "$status" -eq 0 ] || fail "$1: status $status; standard error: $(cat "$scratch/err")"
  [ "$(head -n 1 "$scratch/err")" = "$2" ] ||
    fail "$1: standard error does not begin with '$2': $(head -n 1 "$scratch/err")"
  [ -z "$(build_lines "$scratch/out")" ] ||
    fail "$1: the build printed on standard output: $(build_lines "$scratch/out")"
}

# expect_soak_summary <what ran> <vesk>: one passing run, and the summary
# names the vesk.
expect_soak_summary() {
  head -n 1 "$scratch/out" | grep -q '^soak: 1 run in .*, 0 failed$' ||
    fail "$1: standard output does not begin with the summary of 1 passed run: $(cat "$scratch/out")"
  target=$(python3 "$scratch/summary_target.py" "$scratch/soak.json")
  [ "$target" = "$2" ] || fail "$1: the summary names '$target', expected '$2'"
}

# The reference vesk first, built in the test's folder: standard output
# holds no line of the build, also when there is nothing left to build; what
# run-check prints there is what the check it built prints when run directly.
for attempt in first again; do
  rm -f "$scratch/soak.json"
  case $script in
    run-check)
      run_script
      expect_clean_run "run-check ($attempt)" "run-check: checking the reference vesk, $build/bin/vesk" ;;
    soak)
      run_script --runs 1 --perturb none --json "$scratch/soak.json"
      expect_clean_run "soak ($attempt)" "soak: soaking the reference vesk, $build/bin/vesk"
      expect_soak_summary "soak ($attempt)" "$build/bin/vesk" ;;
  esac
done
grep -qx 'ninja: no work to do.' "$scratch/err" ||
  fail "$script again: the build's own line is not on standard error: $(cat "$scratch/err")"
if [ "$script" = run-check ]; then
  (cd "$scratch/elsewhere" && "$build/bin/stream_hook_race") >"$scratch/direct" 2>/dev/null </dev/null 9>&-
  [ -s "$scratch/direct" ] || fail "the check run directly printed nothing"
  passing=$(without_figures "$scratch/direct")
  [ "$(without_figures "$scratch/out")" = "$passing" ] ||
    fail "run-check printed other than the check: $(cat "$scratch/out"); the check alone: $(cat "$scratch/direct")"
fi
[ "$("$build/bin/stream_hook_race" --help 9>&- | python3 "$scratch/named_in_help.py")" = "$build/bin/vesk" ] ||
  fail "the check built for the reference does not name $build/bin/vesk in its --help"

# Folder names, one a line, as printf formats (%% is a '%', \302\240 a
# no-break space). The last is long enough that the help lays the path out
# over two lines.
cat >"$scratch/names" <<'NAMES'
one blank
grüße-日本-ελληνικά-🦀
$HOME ${HOME} $(true) $
it's
& ( ) * ! %% @ ? [a] {b,c} ~ ` = + ,
#1
)shr_path end
no\302\240break
a folder whose name is long enough that the help of the check lays the path out over two lines
NAMES
rows=0
while read -r format; do
  rows=$((rows + 1))
  # shellcheck disable=SC2059 # the row is a printf format on purpose
  name=$(printf "$format")
  vesk="$scratch/vesks/$name/vesk"
  mkdir -p "$scratch/vesks/$name"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" >>"%s"\nexec "%s" "$@"\n' "$scratch/ran" "$double" >"$vesk"
  chmod +x "$vesk"

  : >"$scratch/ran"
  rm -f "$scratch/double.log" "$scratch/soak.json"
  case $script in
    run-check)
      run_script --vesk "$vesk"
      expect_clean_run "run-check --vesk '$vesk'" "run-check: checking $vesk (check built in $build)"
      [ "$(without_figures "$scratch/out")" = "$passing" ] ||
        fail "run-check --vesk '$vesk': printed other than a passing check: $(cat "$scratch/out")" ;;
    soak)
      run_script --vesk "$vesk" --runs 1 --perturb none --json "$scratch/soak.json"
      expect_clean_run "soak --vesk '$vesk'" "soak: soaking $vesk (check and soak built in $build)"
      expect_soak_summary "soak --vesk '$vesk'" "$vesk" ;;
  esac
  expect_ran_only "$vesk" "$script --vesk '$vesk'"
  listeners=$(grep -c '"poll"' "$scratch/double.log" 2>/dev/null)
  [ "$listeners" = 1 ] || fail "$script --vesk '$vesk': the double logged ${listeners:-no} listeners, expected 1"
  named=$("$build/bin/stream_hook_race" --help 9>&- | python3 "$scratch/named_in_help.py")
  [ "$named" = "$vesk" ] || fail "the check built for '$vesk' names '$named' in its --help"
done <"$scratch/names"
[ "$rows" -eq 9 ] || fail "read $rows folder names, expected 9"

kept=$(find "$scratch/elsewhere" -path '*/soak-failures/*' -name 'run-*')
[ -z "$kept" ] || fail "a passing soak kept failures: $kept"
[ "$(user_build_state)" = "$user_build_before" ] ||
  fail "build-vesk/ changed: before: $user_build_before; after: $(user_build_state)"

passed_if_no_failure "$script ran each vesk, and named it as it is, at $rows odd paths"
