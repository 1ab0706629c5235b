#!/usr/bin/env bash
# Configures and builds one tree.   scripts/build.sh <build-dir> [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build folder}"; shift
export VELMAR_CCACHE_DIR="${VELMAR_CCACHE_DIR:-/var/cache/velmar-ccache}"
mkdir -p "$VELMAR_CCACHE_DIR"
cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)"
