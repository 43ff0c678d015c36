#!/bin/sh
# A vesk path that cannot be checked is refused before anything is built, and
# leaves nothing behind that would change the next run: by scripts/run-check
# and by scripts/soak alike, in the same words.
#
#   refused_vesk_path_test.sh <source dir> <cmake generator>
#
# The scripts are run from a copy of the scripts folder alone, so that
# anything they would configure or build shows up in that copy's tree.
set -u
source_dir=$1
generator=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/refused-vesk-path.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

mkdir -p "$scratch/tree/scripts" "$scratch/dir"
cp "$source_dir/scripts/run-check" "$source_dir/scripts/soak" "$source_dir/scripts/vesk-path.sh" \
  "$scratch/tree/scripts/"
printf '#!/bin/sh\n' > "$scratch/not-executable"
# An executable that passes every test, and executables whose paths pass every
# other test but cannot be compiled in.
for odd in ok 'semi;colon' 'new
line' 'raw)shr_path"end'; do
  mkdir -p "$scratch/$odd"
  printf '#!/bin/sh\n' > "$scratch/$odd/vesk"
  chmod +x "$scratch/$odd/vesk"
done

# expect_script_refusal <script> <status> <expected stderr line> <arguments...>
expect_script_refusal() {
  script=$1
  expected_status=$2
  expected=$3
  shift 3
  "$scratch/tree/scripts/$script" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$script $*: status $status, expected $expected_status"
  [ ! -s "$scratch/out" ] || fail "$script $*: printed on standard output: $(cat "$scratch/out")"
  [ "$(cat "$scratch/err")" = "$expected" ] ||
    fail "$script $*: standard error was '$(cat "$scratch/err")', expected '$expected'"
  left=$(cd "$scratch/tree" && find . -mindepth 1 ! -path ./scripts ! -path './scripts/*')
  [ -z "$left" ] || fail "$script $*: left behind: $left"
}

# expect_refusal <expected words after the script's name> <arguments...>: the
# same refusal from scripts/run-check (status 101, the check's) and from
# scripts/soak (status 2, the soak's).
expect_refusal() {
  words=$1
  shift
  expect_script_refusal run-check 101 "run-check: $words" "$@"
  expect_script_refusal soak 2 "soak: $words" "$@"
}

expect_refusal "--vesk needs an absolute path, got 'relative/vesk'" --vesk relative/vesk
expect_refusal "--vesk needs an absolute path, got 'relative/vesk'" --vesk=relative/vesk
expect_refusal "--vesk needs an absolute path, got ''" --vesk=
expect_refusal "--vesk needs the absolute path of a vesk executable" --vesk
expect_refusal "--vesk: no such file: $scratch/missing/vesk" --vesk "$scratch/missing/vesk"
expect_refusal "--vesk: not an executable file: $scratch/dir" --vesk "$scratch/dir"
expect_refusal "--vesk: not an executable file: $scratch/not-executable" \
  --vesk "$scratch/not-executable" --runs=2
expect_refusal "--vesk: a path with ';' cannot be compiled into the check: $scratch/semi;colon/vesk" \
  --vesk "$scratch/semi;colon/vesk"
expect_refusal "--vesk: a path with a control character cannot be compiled into the check" \
  --vesk="$scratch/new
line/vesk"
expect_refusal "--vesk: a path with ')shr_path\"' cannot be compiled into the check: $scratch/raw)shr_path\"end/vesk" \
  --vesk "$scratch/raw)shr_path\"end/vesk"

# scripts/soak runs the check it builds: another check, or a merge (which
# soaks no vesk), is refused before anything is built, with or without --vesk.
check_refusal="soak: --check: scripts/soak soaks the check it builds; run build/bin/soak --check PATH to soak another"
merge_refusal="soak: merge: scripts/soak soaks a vesk; merge summaries with build/bin/soak merge"
expect_script_refusal soak 2 "$check_refusal" --runs 2 --check "$scratch/not-executable"
expect_script_refusal soak 2 "$check_refusal" --vesk "$scratch/ok/vesk" --check="$scratch/not-executable"
expect_script_refusal soak 2 "$merge_refusal" merge soak-1.json
expect_script_refusal soak 2 "$merge_refusal" --vesk "$scratch/ok/vesk" merge soak-1.json

# A relative VESK_PATH refused at configure time is not kept in the cache: the
# next configure of the same folder, without it, goes through.
build="$scratch/build"
if cmake -S "$source_dir" -B "$build" -G "$generator" -DVESK_PATH=relative/vesk \
     >"$scratch/out" 2>&1; then
  fail "configure with a relative VESK_PATH went through"
fi
grep -q "VESK_PATH must be an absolute path, got 'relative/vesk'" "$scratch/out" ||
  fail "configure with a relative VESK_PATH: no refusal in: $(cat "$scratch/out")"
if grep -q '^VESK_PATH' "$build/CMakeCache.txt"; then
  fail "the refused VESK_PATH stayed in the cache: $(grep '^VESK_PATH' "$build/CMakeCache.txt")"
fi
cmake -S "$source_dir" -B "$build" -G "$generator" >"$scratch/out" 2>&1 ||
  fail "configure after a refused VESK_PATH failed: $(cat "$scratch/out")"
grep -q "^VESK_PATH:STRING=$build/bin/vesk\$" "$build/CMakeCache.txt" ||
  fail "after a refused VESK_PATH the cache does not hold the reference vesk"

[ "$failures" -eq 0 ] && echo "all refusals held"
[ "$failures" -eq 0 ]
