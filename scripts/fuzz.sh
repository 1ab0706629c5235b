#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time on a copy of its seed corpus fuzz/corpus/<name>/;
# the committed seeds are never written to. Fails when a fuzzer fails; its input is kept in
# build-fuzz/fuzz-artifacts/<name>/ and its output in build-fuzz/fuzz-logs/<name>.log.
#
#   scripts/fuzz.sh [-t seconds] [-j jobs] [--no-build] [name...]
#
# Without names every fuzzer runs (10 s each, as many at a time as there are cores). One fuzzer
# longer, by hand:   scripts/fuzz.sh -t 600 json_tree
# or the program directly, with any libFuzzer option:
#   build-fuzz/fuzz/json_tree_fuzzer -max_total_time=600 /tmp/work-corpus fuzz/corpus/json_tree
# (the first folder receives the new inputs, so never name the committed one first). A saved
# input is replayed by giving its file:   build-fuzz/fuzz/json_tree_fuzzer crash-<sha1>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-fuzz"
seconds=10
jobs="$(nproc)"
do_build=1
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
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
  CC=clang CXX=clang++ "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_FUZZ=ON
fi

# Leak checks stay on: the parsers keep nothing between inputs. Qt's deliberate process-lifetime
# allocations stay reachable and are not reported.
export ASAN_OPTIONS="abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmar-fuzz-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-logs" "$build/fuzz-artifacts"

# Runs one fuzzer; prints one line, and the end of its output when it failed.
run_one() {
  local name="$1" program="$build/fuzz/$1_fuzzer" seeds="$here/fuzz/corpus/$1"
  local log="$build/fuzz-logs/$name.log" artifacts="$build/fuzz-artifacts/$name/"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "FAIL $name: no program $program or no seeds $seeds"
    return 1
  fi
  mkdir -p "$work/$name" "$artifacts"
  cp -r "$seeds/." "$work/$name/"
  local start=$SECONDS rc=0
  "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work/$name" >"$log" 2>&1 || rc=$?
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $name (exit $rc after $((SECONDS - start)) s); input kept in $artifacts"
    tail -n 40 "$log" | sed "s/^/  $name: /"
    return 1
  fi
  echo "ok   $name: ${runs:-?} inputs in $((SECONDS - start)) s"
}
export -f run_one
export build here work seconds

printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
