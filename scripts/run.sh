#!/usr/bin/env bash
# Installs the packages, builds the Release tree and opens the program window on FILE or on the demo recording.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/install-deps.sh"
BUILD="$ROOT/build/release"
# The program and the tools beside it; benchmarks are built by the scripts that run them.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORANT_TESTS=OFF -DLUMORANT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
FILE="${1:-$BUILD/demo.csv}"
exec "$BUILD/lumorant" "$FILE"
