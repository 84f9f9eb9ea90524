#!/usr/bin/env bash
# Runs a share of a test program's cases, taken from all its suites, in one process in a shuffled
# order: a test that passes on its own but not after another suite's test fails here. The program's
# cases fall in COUNT shares (GoogleTest's sharding: case N of the program's list is in share N mod
# COUNT); the seed picks the share, OFFSET moves on from it, so the runs of other seeds mix other
# cases. LUMORANT_TEST_SEED=N repeats a run's share and order.
# Usage: whole_shuffled.sh PROGRAM [COUNT [OFFSET]]; without COUNT, the whole program.
set -u
seed="${LUMORANT_TEST_SEED:-$(( (RANDOM << 8 | RANDOM) % 99999 + 1 ))}"
count="${2:-1}"
share=$(( (seed + ${3:-0}) % count ))
echo "$(basename "$1") share $((share + 1)) of $count, shuffled, seed $seed (LUMORANT_TEST_SEED=$seed repeats this share and order)"
export GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$share"
exec "$1" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
