#!/usr/bin/env bash
# Runs the GPU layer tests in a virtual X display with Mesa's GL, where a context must exist.
# Usage: gpu_test.sh GUI_TESTS. Exit 77 (skipped) without Xvfb.
set -u
for tool in xvfb-run xdpyinfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
# Mesa and the X libraries leak at exit; the sanitizer build must not fail on that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export LUMORANT_REQUIRE_GL=1
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display 110 640x480x24 "$1" --gtest_filter='Gpu.*'
