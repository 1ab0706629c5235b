#!/usr/bin/env bash
# Configures and builds one tree.   scripts/build.sh [--configure-only] <build-dir> [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_too=1
if [ "${1:-}" = "--configure-only" ]; then build_too=0; shift; fi
build="${1:?build folder}"; shift
export VELMAR_CCACHE_DIR="${VELMAR_CCACHE_DIR:-/var/cache/velmar-ccache}"
mkdir -p "$VELMAR_CCACHE_DIR"
cmake -S "$here" -B "$build" -G Ninja "$@"
if [ "$build_too" = 1 ]; then
  cmake --build "$build" --parallel "$(nproc)"
fi
