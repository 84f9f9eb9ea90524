#!/usr/bin/env bash
# Installs the packages, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer, runs ctest.
# Without arguments it then runs each test program once whole, in a shuffled order, as a developer runs
# it: a test that passes on its own but not after another one fails there (LUMORANT_TEST_SEED=N repeats
# an order).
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
[ "$#" -eq 0 ] || exit 0

SEED="${LUMORANT_TEST_SEED:-$(( (RANDOM << 8 | RANDOM) % 99999 + 1 ))}"
echo "Each test program whole and shuffled, seed $SEED (LUMORANT_TEST_SEED=$SEED repeats this order)"
PIDS=()
PROGRAMS=()
for p in core_tests gui_tests; do
  [ -x "tests/$p" ] || continue
  timeout 2400 "tests/$p" --gtest_shuffle --gtest_random_seed="$SEED" --gtest_brief=1 >"tests/$p.whole.log" 2>&1 &
  PIDS+=("$!")
  PROGRAMS+=("$p")
done
FAILED=0
for i in "${!PIDS[@]}"; do
  if wait "${PIDS[$i]}"; then
    echo "${PROGRAMS[$i]}: passed whole and shuffled"
  else
    echo "${PROGRAMS[$i]}: FAILED whole and shuffled (seed $SEED); the end of $BUILD/tests/${PROGRAMS[$i]}.whole.log:"
    tail -n 60 "tests/${PROGRAMS[$i]}.whole.log"
    FAILED=1
  fi
done
exit "$FAILED"
