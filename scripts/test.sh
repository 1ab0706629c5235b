#!/usr/bin/env bash
# Installs what is needed, runs the fuzzers briefly, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. The last line is ctest's summary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
# Fuzzing first, so that ctest's summary stays the last line: every fuzzer of fuzz/ for 10 s on a
# copy of its seeds (scripts/fuzz.sh). One fuzzer longer, by hand: scripts/fuzz.sh -t 600 json_tree
"$here/scripts/fuzz.sh" -t 10
build="$here/build-asan"
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON
# Qt keeps process-lifetime allocations on purpose: leak reports would only be noise.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$build"
xvfb-run -a ctest --output-on-failure --timeout 600 -j "$(nproc)"
