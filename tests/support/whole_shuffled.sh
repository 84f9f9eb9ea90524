#!/usr/bin/env bash
# Runs a share of a test program's cases, taken from all its suites, in one process in a shuffled
# order: a test that passes on its own but not after another one fails here. The shares of one
# seed together run every case once (GoogleTest's sharding: case N of the program's list is in
# share N mod COUNT). LUMORANT_TEST_SEED=N repeats an order.
# Usage: whole_shuffled.sh PROGRAM [SHARE COUNT], SHARE from 1; without them, the whole program.
set -u
seed="${LUMORANT_TEST_SEED:-$(( (RANDOM << 8 | RANDOM) % 99999 + 1 ))}"
share="${2:-1}"
count="${3:-1}"
echo "$(basename "$1") share $share of $count, shuffled, seed $seed (LUMORANT_TEST_SEED=$seed repeats this order)"
export GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$((share - 1))"
exec "$1" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
