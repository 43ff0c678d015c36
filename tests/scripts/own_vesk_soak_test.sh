#!/bin/sh
# scripts/soak --vesk soaks the user's own vesk with one command: it says which
# vesk it soaks, builds the check and the soak for it in the tree's
# build-vesk/, and the soak runs that vesk. The user's vesk here is the test
# double, a correct target unless its environment says otherwise.
#
#   own_vesk_soak_test.sh <source dir> <vesk_double>
#
# The soak runs in a scratch directory, so that its kept failures and summary
# land there; build-vesk/ is the tree's own, as for a user. Two test runs of
# one tree (from two build folders) would build there at once, so each holds
# a lock on the tree while it builds and soaks.
set -u
source_dir=$1
double=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/own-vesk-soak.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

cd "$scratch" || exit 1
VESK_DOUBLE_LOG="$scratch/double.log" flock "$source_dir" \
  "$source_dir/scripts/soak" --vesk "$double" --runs 2 --perturb none --json soak.json \
  >out 2>err </dev/null
status=$?

[ "$status" -eq 0 ] || fail "status $status, expected 0; standard error: $(cat err); standard output: $(cat out)"
[ "$(head -n 1 err)" = "soak: soaking $double (check and soak built in build-vesk/)" ] ||
  fail "standard error does not begin by naming the vesk it soaks: $(head -n 1 err)"
head -n 1 out | grep -q '^soak: 2 runs in .*, 0 failed$' ||
  fail "standard output does not begin with the soak's summary of 2 passed runs: $(cat out)"
# The soak names the vesk that the check it ran was built against.
target=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["target"])' soak.json)
[ "$target" = "$double" ] ||
  fail "the soak's summary names '$target' as the vesk its check runs, expected $double"
# And that vesk really ran: one listener per run.
listeners=$(grep -c '"poll"' double.log 2>/dev/null)
[ "$listeners" = 2 ] || fail "the double logged ${listeners:-no} listeners, expected 2"
kept=$(find . -path './soak-failures/*' -name 'run-*')
[ -z "$kept" ] || fail "a passing soak kept failures: $kept"

[ "$failures" -eq 0 ] && echo "scripts/soak --vesk soaked $double"
[ "$failures" -eq 0 ]
