#!/usr/bin/env bash
# scripts/fuzz.sh NAME SECONDS: builds the libFuzzer target fuzz/fuzz_NAME.cpp with clang and runs it.
# Not part of CI. Corpora live in fuzz-corpus/NAME (ignored by git).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
NAME="${1:?usage: scripts/fuzz.sh NAME SECONDS}"
SECONDS_TO_RUN="${2:-60}"
"$ROOT/scripts/install-deps.sh"
BUILD="$ROOT/build/fuzz"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMORANT_FUZZ=ON -DLUMORANT_TESTS=OFF -DLUMORANT_BENCH=OFF -DLUMORANT_GUI=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "fuzz_$NAME"
CORPUS="$ROOT/fuzz-corpus/$NAME"
mkdir -p "$CORPUS"
SEEDS=()
[ -d "$ROOT/fuzz/seeds/$NAME" ] && SEEDS+=("$ROOT/fuzz/seeds/$NAME")
cd "$BUILD"
"$BUILD/fuzz/fuzz_$NAME" -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=4096 -timeout=10 "$CORPUS" "${SEEDS[@]}"
