#!/usr/bin/env bash
# Runs a test program whole, all its suites in one process, in a shuffled order: a test that passes on
# its own but not after another one fails here. LUMORANT_TEST_SEED=N repeats an order.
# Usage: whole_shuffled.sh PROGRAM
set -u
seed="${LUMORANT_TEST_SEED:-$(( (RANDOM << 8 | RANDOM) % 99999 + 1 ))}"
echo "$(basename "$1") whole and shuffled, seed $seed (LUMORANT_TEST_SEED=$seed repeats this order)"
exec "$1" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
