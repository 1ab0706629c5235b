#!/usr/bin/env bash
# Runs the libFuzzer programs of fuzz/ (built in the test tree, build-asan) on their committed seeds
# fuzz/corpus/<name>/; the seeds are never written to. Fails when a fuzzer fails; its input is kept
# in build-asan/fuzz-artifacts/<name>/ and its output in build-asan/fuzz-logs/<name>.log.
#
#   scripts/fuzz.sh [-r runs | -t seconds] [-j jobs] [--no-build] [name...]
#
#   (no -t)      the check the test command runs: every seed is replayed, then a fixed budget of
#                mutations from a fixed random seed (-seed=1 -runs=<runs>, default 500), so that
#                one commit gives the same answer on every run and machine.
#   -r runs      that budget, per fuzzer.
#   -t seconds   open-ended exploration instead, from a new random seed each time, for whoever
#                changes a parser:   scripts/fuzz.sh -t 600 json_tree
#                A finding is fixed and its input joins the seeds of its fuzzer.
#   -j jobs      fuzzers run at the same time (default: the number of cores).
#   --no-build   run what is built; skip building the fuzzers.
#   name...      only these fuzzers (the folder names of fuzz/corpus/); default: all.
#
# A saved input is replayed by giving its file:   build-asan/fuzz/json_tree_fuzzer crash-<sha1>
# Any libFuzzer option can be given to a program directly; name a scratch folder first, since the
# first folder receives the new inputs:
#   build-asan/fuzz/json_tree_fuzzer -max_total_time=600 /tmp/new-inputs fuzz/corpus/json_tree
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/test-config.sh
. "$here/scripts/test-config.sh"
build="$velmar_test_build"
seconds=""
runs=500
jobs="$(nproc)"
do_build=1
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -r) runs="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for dir in "$here"/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

if [ "$do_build" = 1 ]; then
  velmar_configure_test_build
  cmake --build "$build" --parallel "$(nproc)" --target velmar_fuzzers
fi

# Qt's hash seed is random per process unless fixed; with it fixed, a run repeats exactly.
export QT_HASH_SEED=0
if [ -n "$seconds" ]; then
  budget=(-max_total_time="$seconds")
  budget_text="then $seconds s of open-ended fuzzing"
else
  # -reload=0: the corpus folders are read once, so nothing depends on when a file appeared.
  # -use_cmp=0: the values the code compared do not steer the mutations. Those include addresses,
  # times and process ids, which differ from run to run, so that one seed and budget went another
  # way on each run; the open-ended mode (-t) keeps them.
  budget=(-seed=1 -runs="$runs" -reload=0 -use_cmp=0)
  budget_text="then $runs runs from random seed 1"
fi

# The memory limit: libFuzzer's own watches the size from a thread of its own, whose start
# allocates and frees at a moment of its own; landing inside an input's run, that made libFuzzer
# run the input a second time to look for a leak, and the budget one input shorter, now and then.
# The fixed budget takes the limit from the address sanitizer's watch instead, which allocates
# nothing the counts see, and keeps libFuzzer's limit on a single allocation.
limits="-rss_limit_mb=2048"
[ -n "$seconds" ] || limits="-rss_limit_mb=0 -malloc_limit_mb=2048"

# Addresses reach the coverage too (containers keyed or ordered by pointer): with a new address
# layout on each run, one seed and budget take another path each time. The fixed budget runs with
# the layout fixed, where the system lets a process ask for that.
fixed_layout=""
if [ -z "$seconds" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_layout="setarch $(uname -m) -R"
fi

# Where a process's stack begins follows the size of its arguments and environment, and stack
# addresses reach the coverage as well: the fixed budget runs each fuzzer with the same few
# variables, and with paths whose length depends on the fuzzer's name alone (so /tmp, not TMPDIR).
work="$(mktemp -d /tmp/velmar-fuzz-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-logs" "$build/fuzz-artifacts"

# Runs one fuzzer; prints one line, and the end of its output when it failed. Timings stay out of
# the line, so that two checks of one commit print the same.
run_one() {
  local name="$1" program="$build/fuzz/$1_fuzzer" seeds="$here/fuzz/corpus/$1"
  local log="$build/fuzz-logs/$name.log" artifacts="$build/fuzz-artifacts/$name/"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "FAIL $name: no program $program or no seeds $seeds"
    return 1
  fi
  local w="$work/$name" rc=0
  mkdir -p "$w/new" "$w/home" "$w/tmp" "$w/crash" "$artifacts"
  ln -s "$program" "$w/bin"
  ln -s "$seeds" "$w/seeds"
  # The product's libraries prepare the stand-in machine as they load, before the program can
  # name its own (fuzz/common/FuzzSupport.cpp): a new one for each run, so that no run finds what
  # an earlier run or another fuzzer left there. The same for the per-user runtime folder, where
  # named locks live.
  mkdir -m 700 "$w/run"
  local environment=(XDG_RUNTIME_DIR="$w/run" VELMAR_MACHINE_ROOT="$w/machine")
  if [ -z "$seconds" ]; then
    environment=(-i PATH=/usr/bin:/bin LANG=C.UTF-8 QT_HASH_SEED=0 ASAN_OPTIONS=hard_rss_limit_mb=2048
                 HOME="$w/home" TMPDIR="$w/tmp" "${environment[@]}")
  fi
  # shellcheck disable=SC2086
  env "${environment[@]}" $fixed_layout "$w/bin" $budget_words $limits -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$w/crash/" "$w/new" "$w/seeds" >"$log" 2>&1 || rc=$?
  cp -pR "$w/crash/." "$artifacts" 2>/dev/null || true
  local count
  count="$(find "$seeds" -type f | wc -l)"
  if [ "$rc" -ne 0 ]; then
    { echo "FAIL $name (exit $rc); input kept in $artifacts, output in $log"
      tail -n 40 "$log" | sed "s/^/  $name: /"; } >"$work/$name.result"
    return 1
  fi
  echo "ok   $name: $count seeds replayed, $budget_text" >"$work/$name.result"
}
export -f run_one
budget_words="${budget[*]}"
export build here work budget_words budget_text fixed_layout limits

# The lines come in name order, whatever order the fuzzers finish in.
rc=0
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || rc=$?
for name in "${names[@]}"; do
  cat "$work/$name.result" 2>/dev/null || { echo "FAIL $name: did not finish"; rc=1; }
done
exit "$rc"
