#!/bin/sh
# A vesk path that cannot be checked is refused before anything is built, and
# leaves nothing behind that would change the next run.
#
#   refused_vesk_path_test.sh <source dir> <cmake generator>
#
# scripts/run-check is run from a copy of the scripts folder alone, so that
# anything it would configure or build shows up in that copy's tree.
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
cp "$source_dir/scripts/run-check" "$scratch/tree/scripts/"
printf '#!/bin/sh\n' > "$scratch/not-executable"
# Executables whose paths pass every other test but cannot be compiled in.
for odd in 'semi;colon' 'new
line' 'raw)shr_path"end'; do
  mkdir -p "$scratch/$odd"
  printf '#!/bin/sh\n' > "$scratch/$odd/vesk"
  chmod +x "$scratch/$odd/vesk"
done

# expect_refusal <expected stderr line> <run-check arguments...>
expect_refusal() {
  expected=$1
  shift
  "$scratch/tree/scripts/run-check" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ "$status" -eq 101 ] || fail "run-check $*: status $status, expected 101"
  [ ! -s "$scratch/out" ] || fail "run-check $*: printed on standard output: $(cat "$scratch/out")"
  [ "$(cat "$scratch/err")" = "$expected" ] ||
    fail "run-check $*: standard error was '$(cat "$scratch/err")', expected '$expected'"
  left=$(cd "$scratch/tree" && find . -mindepth 1 ! -path ./scripts ! -path ./scripts/run-check)
  [ -z "$left" ] || fail "run-check $*: left behind: $left"
}

expect_refusal "run-check: --vesk needs an absolute path, got 'relative/vesk'" --vesk relative/vesk
expect_refusal "run-check: --vesk needs an absolute path, got 'relative/vesk'" --vesk=relative/vesk
expect_refusal "run-check: --vesk needs an absolute path, got ''" --vesk=
expect_refusal "run-check: --vesk needs the absolute path of a vesk executable" --vesk
expect_refusal "run-check: --vesk: no such file: $scratch/missing/vesk" --vesk "$scratch/missing/vesk"
expect_refusal "run-check: --vesk: not an executable file: $scratch/dir" --vesk "$scratch/dir"
expect_refusal "run-check: --vesk: not an executable file: $scratch/not-executable" \
  --vesk "$scratch/not-executable" --gtest_repeat=2
expect_refusal "run-check: --vesk: a path with ';' cannot be compiled into the check: $scratch/semi;colon/vesk" \
  --vesk "$scratch/semi;colon/vesk"
expect_refusal "run-check: --vesk: a path with a control character cannot be compiled into the check" \
  --vesk="$scratch/new
line/vesk"
expect_refusal "run-check: --vesk: a path with ')shr_path\"' cannot be compiled into the check: $scratch/raw)shr_path\"end/vesk" \
  --vesk "$scratch/raw)shr_path\"end/vesk"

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
