#!/usr/bin/env bash
# Runs the GPU layer tests in a virtual X display with Mesa's GL, where a context must exist.
# Usage: gpu_test.sh GUI_TESTS. Exit 77 (skipped) without Xvfb.
set -u
command -v xvfb-run >/dev/null 2>&1 || { echo "skipped: xvfb-run is missing"; exit 77; }
# Mesa and the X libraries leak at exit; the sanitizer build must not fail on that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export LUMORANT_REQUIRE_GL=1
xvfb-run -a -n 110 -s "-screen 0 640x480x24" "$1" --gtest_filter='Gpu.*'
