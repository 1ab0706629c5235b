#!/usr/bin/env bash
# The main job: install what is needed, build both programs and the local test platform, then
# install the client for real on a fresh machine root: the setup runs silently as the ordinary user
# "nobody" under xvfb-run and elevates through sudo, against the platform on 127.0.0.1 (the tests'
# stand-in for the online service). Prints what the run left; exits with the setup's code.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" --configure-only "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_BUILD_TESTS=ON
cmake --build "$here/build" --parallel "$(nproc)" \
  --target VelmarThinSetupInternal VelmarClientService velmar_local_platform
# Every run starts from a fresh machine root.
folder=/tmp/velmar-main
rm -rf "$folder"
set +e
"$here/build/tests/support/platform/velmar_local_platform" "$folder" /Silent
code=$?
set -e
exit "$code"
