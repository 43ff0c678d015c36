#!/bin/sh
# A vesk path or a build folder that cannot be used is refused before
# anything is configured, and leaves nothing behind that would change the
# next run: by scripts/run-check and by scripts/soak alike, in the same
# words, and a VESK_PATH given to CMake by CMake, in those words too.
#
#   refused_vesk_path_test.sh <source dir> <cmake generator>
#
# The scripts are run from a copy of the scripts they use, with a setup that
# installs nothing, so that anything they would configure or build shows up
# in that copy's tree.
set -u
source_dir=$1
generator=$2
scratch_name=refused-vesk-path; . "$(dirname "$0")/scratch.sh"

mkdir -p "$scratch/tree/scripts" "$scratch/dir" "$scratch/refused"
cp "$source_dir/scripts/run-check" "$source_dir/scripts/soak" "$source_dir/scripts/vesk-path.sh" \
  "$source_dir/scripts/vesk-path-refusal" "$scratch/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$scratch/tree/scripts/setup"
chmod +x "$scratch/tree/scripts/setup"
printf '#!/bin/sh\n' > "$scratch/not-executable"
mkdir -p "$scratch/ok"
printf '#!/bin/sh\n' > "$scratch/ok/vesk"
chmod +x "$scratch/ok/vesk"

# expect_script_refusal <script> <status> <expected stderr line> <arguments...>
expect_script_refusal() {
  script=$1
  expected_status=$2
  expected=$3
  shift 3
  (cd "$scratch" && "$scratch/tree/scripts/$script" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null)
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$script $*: status $status, expected $expected_status"
  [ ! -s "$scratch/out" ] || fail "$script $*: printed on standard output: $(cat "$scratch/out")"
  [ "$(cat "$scratch/err")" = "$expected" ] ||
    fail "$script $*: standard error was '$(cat "$scratch/err")', expected '$expected'"
  left=$(cd "$scratch/tree" && find . -mindepth 1 ! -path ./scripts ! -path './scripts/*')
  [ -z "$left" ] || fail "$script $*: left behind: $left"
  [ ! -e "$scratch/never-made" ] || fail "$script $*: made the build folder it was given"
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
expect_refusal "--build-dir needs a folder" --build-dir
expect_refusal "--build-dir needs a folder" --build-dir= --vesk "$scratch/ok/vesk"
expect_refusal "--build-dir needs a folder" --build-dir --runs 2
expect_refusal "--build-dir: not a folder: $scratch/not-executable" --build-dir "$scratch/not-executable"
expect_refusal "--build-dir: a path with '#' cannot hold a build of this tree: $scratch/never-made/#1" \
  --build-dir "$scratch/never-made/#1" --vesk "$scratch/ok/vesk"
expect_refusal "--build-dir: a path with '\$' cannot hold a build of this tree: $scratch/never-made/\$(x)" \
  --vesk "$scratch/ok/vesk" --build-dir="$scratch/never-made/\$(x)"
expect_refusal "--build-dir: a path with ';' cannot be compiled into the check: $scratch/never-made/a;b" \
  --build-dir="$scratch/never-made/a;b"

# Paths that the build or the check's --help would read as another, each an
# executable file, so that nothing but the path is wrong with it. A row: the
# file's name (printf's escapes), the reason, and the name as the refusal
# shows it (as it stands, or escaped where it holds a character that a
# terminal does not show).
refused_names="$scratch/refused-names"
cat >"$refused_names" <<'ROWS'
semi;colon|a path with ';' cannot be compiled into the check|semi;colon
ge$<1:yes>|a path with '$<' cannot be compiled into the check|ge$<1:yes>
quote"d|a path with '"' cannot be compiled into the check|quote"d
back\\slash|a path with '\' cannot be compiled into the check|back\slash
new\nline|a path with a control character (U+000A) cannot be compiled into the check|new\nline
tab\there|a path with a control character (U+0009) cannot be compiled into the check|tab\there
del\177ete|a path with a control character (U+007F) cannot be compiled into the check|del\x7fete
c1\302\205next|a path with a control character (U+0085) cannot be compiled into the check|c1\x85next
right\342\200\256left|a path with a format character (U+202E) cannot be compiled into the check|right\u202eleft
isolate\342\201\246d|a path with a format character (U+2066) cannot be compiled into the check|isolate\u2066d
mark\342\200\216ed|a path with a format character (U+200E) cannot be compiled into the check|mark\u200eed
zero\342\200\213width|a path with a format character (U+200B) cannot be compiled into the check|zero\u200bwidth
bom\357\273\277|a path with a format character (U+FEFF) cannot be compiled into the check|bom\ufeff
line\342\200\250sep|a path with a line separator (U+2028) cannot be compiled into the check|line\u2028sep
newline\nand\\backslash|a path with a control character (U+000A) cannot be compiled into the check|newline\nand\\backslash
latin1-\351t\351|a path that is not UTF-8 cannot be compiled into the check|latin1-\xe9t\xe9
overlong-\300\257|a path that is not UTF-8 cannot be compiled into the check|overlong-\xc0\xaf
two  blanks|a path with two blanks in a row cannot be named in the check's --help|two  blanks
ends in a blank |a path that ends in a blank cannot be named in the check's --help|ends in a blank 
ROWS
rows=0
while IFS='|' read -r format reason name_shown; do
  rows=$((rows + 1))
  # shellcheck disable=SC2059 # the row's name is a printf format on purpose
  name=$(printf "${format}x")
  name=${name%x}
  printf '#!/bin/sh\n' > "$scratch/refused/$name"
  chmod +x "$scratch/refused/$name"
  expect_refusal "--vesk: $reason: $scratch/refused/$name_shown" --vesk "$scratch/refused/$name"
  # CMake refuses the same path in the same words (which it folds), the path
  # on a line of its own that it prints as it stands, and keeps no trace of
  # it in the cache. A blank at the end of a -D value never reaches CMake's
  # code (it drops it as it reads the command line): the scripts refuse it.
  case "$name" in *" ") continue ;; esac
  build="$scratch/cmake-build"
  cmake -S "$source_dir" -B "$build" -G "$generator" "-DVESK_PATH=$scratch/refused/$name" \
    >"$scratch/out" 2>&1 </dev/null && fail "configure with VESK_PATH '$name_shown' went through"
  words=$(awk '/^  VESK_PATH: /{on=1} on && /^$/{exit} on{print}' "$scratch/out" | tr '\n' ' ' |
    sed 's/^ *//; s/  */ /g; s/ $//')
  [ "$words" = "VESK_PATH: $reason:" ] ||
    fail "configure with VESK_PATH '$name_shown': refused as '$words', expected 'VESK_PATH: $reason:'"
  grep -qxF "   $scratch/refused/$name_shown" "$scratch/out" ||
    fail "configure with VESK_PATH '$name_shown': the path is not on a line of its own in: $(cat "$scratch/out")"
  if grep -q '^VESK_PATH' "$build/CMakeCache.txt"; then
    fail "the refused VESK_PATH '$name_shown' stayed in the cache"
  fi
done <"$refused_names"
[ "$rows" -eq 19 ] || fail "read $rows rows of refused names, expected 19"

# scripts/soak runs the check it builds: another check, or a merge (which
# soaks no vesk), is refused before anything is built, with or without --vesk,
# naming a soak that takes them by its absolute path.
check_refusal="soak: --check: scripts/soak soaks the check it builds; run $scratch/tree/build/bin/soak --check PATH to soak another"
merge_refusal="soak: merge: scripts/soak soaks a vesk; merge summaries with $scratch/tree/build/bin/soak merge"
expect_script_refusal soak 2 "$check_refusal" --runs 2 --check "$scratch/not-executable"
expect_script_refusal soak 2 "$check_refusal" --vesk "$scratch/ok/vesk" --check="$scratch/not-executable"
expect_script_refusal soak 2 "$merge_refusal" merge soak-1.json
expect_script_refusal soak 2 "$merge_refusal" --vesk "$scratch/ok/vesk" merge soak-1.json
expect_script_refusal soak 2 \
  "soak: merge: scripts/soak soaks a vesk; merge summaries with $scratch/elsewhere/bin/soak merge" \
  --build-dir elsewhere merge soak-1.json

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

passed_if_no_failure "all refusals held"
