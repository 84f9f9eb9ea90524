#!/usr/bin/env bash
# Installs the packages, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer, every
# target of the default build in it (the benchmarks too, built and not run), runs ctest.
# ctest runs each suite's cases in a shuffled order, and beside them a share of each test program
# drawn from all its suites: a test that passes on its own but not after another one fails there
# some day (LUMORANT_TEST_SEED=N repeats the orders and shares).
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
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORANT_SANITIZE=ON -DLUMORANT_BENCH=ON >/dev/null
phase_done configure
cmake --build "$BUILD" -j "$JOBS"
phase_done build
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$BUILD"
export LUMORANT_TEST_SEED="${LUMORANT_TEST_SEED:-$(( (RANDOM << 8 | RANDOM) % 99999 + 1 ))}"
echo "Suites and shares of the test programs shuffled, seed $LUMORANT_TEST_SEED (LUMORANT_TEST_SEED=$LUMORANT_TEST_SEED repeats these orders)"
CTEST_RC=0
ctest --output-on-failure -j "$JOBS" --timeout 300 "$@" | tee ctest.log || CTEST_RC=$?
phase_done ctest
# The close: the phases' times, the shares' lines, then ctest's own closing lines again.
echo "== phases: $(IFS=,; echo "${PHASES[*]}" | sed 's/,/, /g'); total $((SECONDS / 60))m$((SECONDS % 60))s"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: WholeShuffled\.' ctest.log || true
# The entries nearest their limit are the ones a slower machine fails first.
echo "== slowest ctest entries:"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' ctest.log | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
  sort -rn | head -8 | awk '{printf "   %7.1f s  %s\n", $1, $2}' || true
sed -n '/tests passed,/,$p' ctest.log
exit "$CTEST_RC"
