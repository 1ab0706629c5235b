#!/usr/bin/env bash
# Installs what is needed, builds the test tree (build-asan: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; tests and fuzzers from the same objects), checks every fuzzer on its
# seeds with a fixed budget, and runs every test. The last line is ctest's summary.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/test-config.sh
. "$here/scripts/test-config.sh"
"$here/scripts/install-deps.sh"
velmar_configure_test_build
cmake --build "$velmar_test_build" --parallel "$(nproc)"
# Fuzzing first, so that ctest's summary stays the last line. Deterministic: seeds, then a fixed
# budget from a fixed random seed (scripts/fuzz.sh; open-ended fuzzing is scripts/fuzz.sh -t).
"$here/scripts/fuzz.sh" --no-build
export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$velmar_test_build"
# One virtual X server for the whole run that never resets between its clients, as a desktop session
# with its window manager never does: without -noreset, a test's second query could meet a server
# resetting after another test's last client left.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure --no-tests=error -j "$(nproc)"
