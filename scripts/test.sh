#!/usr/bin/env bash
# Installs the packages, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer, runs ctest.
# Without arguments it then runs each test program once whole, in a shuffled order, as a developer runs
# it: a test that passes on its own but not after another one fails there (LUMORANT_TEST_SEED=N repeats
# an order).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The wall time of each phase, said as it ends and again at the close, so that the slow one is seen.
PHASES=()
PHASE_START=$SECONDS
phase_done() {
  local t=$((SECONDS - PHASE_START))
  PHASES+=("$1 $((t / 60))m$((t % 60))s")
  echo "== $1: $((t / 60))m$((t % 60))s"
  PHASE_START=$SECONDS
}
"$ROOT/scripts/install-deps.sh"
phase_done packages
BUILD="$ROOT/build/test"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORANT_SANITIZE=ON -DLUMORANT_BENCH=OFF >/dev/null
phase_done configure
cmake --build "$BUILD" -j "$JOBS"
phase_done build
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$BUILD"
CTEST_RC=0
ctest --output-on-failure -j "$JOBS" --timeout 300 "$@" | tee ctest.log || CTEST_RC=$?
phase_done ctest
# The close: the phases' times, then ctest's own closing lines again.
closing() {
  echo "== phases: $(IFS=,; echo "${PHASES[*]}" | sed 's/,/, /g'); total $((SECONDS / 60))m$((SECONDS % 60))s"
  sed -n '/tests passed,/,$p' ctest.log
}
if [ "$#" -ne 0 ] || [ "$CTEST_RC" -ne 0 ]; then
  closing
  exit "$CTEST_RC"
fi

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
phase_done "whole and shuffled"
closing
exit "$FAILED"
