#!/usr/bin/env bash
# The main job: install what is needed, build both programs and the local test platform, then
# install the client for real on a fresh machine root: the setup runs silently as the ordinary user
# "nobody" under xvfb-run and elevates through sudo, against the platform on 127.0.0.1 (the tests'
# stand-in for the online service). Prints what the run left; exits with the setup's code.
#
# With --interactive the same platform and fresh root serve a setup that runs without /Silent on
# the person's display ($DISPLAY), as "nobody", who may use the display for that run only.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode=silent
if [ "${1:-}" = "--interactive" ]; then
  mode=interactive
  shift
fi
if [ "$mode" = interactive ] && [ -z "${DISPLAY:-}" ]; then
  echo "main.sh --interactive needs a display: DISPLAY is not set." >&2
  echo "Without one, the end-to-end test thinsetup_interactive drives the same install under Xvfb" >&2
  echo "and leaves a screenshot of each page:  cd build-asan && ctest -R thinsetup_interactive" >&2
  exit 2
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" --configure-only "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_BUILD_TESTS=ON
cmake --build "$here/build" --parallel "$(nproc)" \
  --target VelmarThinSetupInternal VelmarClientService velmar_local_platform
# Every run starts from a fresh machine root.
folder=/tmp/velmar-main
rm -rf "$folder"
# The platform runs in the background so that Ctrl-C, SIGTERM or SIGHUP reaching this script is
# passed on to it: it then ends the run and removes its sudo rule and display access before it ends.
set +e
if [ "$mode" = interactive ]; then
  "$here/build/tests/support/platform/velmar_local_platform" --interactive "$folder" "$@" &
else
  "$here/build/tests/support/platform/velmar_local_platform" "$folder" /Silent &
fi
platform=$!
interrupted=
trap 'interrupted=1; kill -TERM "$platform" 2>/dev/null' INT TERM HUP
wait "$platform"
code=$?
# A signal ends a wait early; the next one waits for the platform's own end (or gives the code it
# already ended with).
while [ "$code" -gt 128 ] && [ -n "$interrupted" ]; do
  interrupted=
  wait "$platform"
  code=$?
done
set -e
exit "$code"
