#!/usr/bin/env bash
# Installs the packages, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer, runs ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/install-deps.sh"
BUILD="$ROOT/build/test"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORANT_SANITIZE=ON -DLUMORANT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300 "$@"
