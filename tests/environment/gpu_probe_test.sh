#!/usr/bin/env bash
# Pixel probes of the splat and mesh renderers with Mesa's GL in a virtual X display of its own,
# whatever display the caller has. Usage: gpu_probe_test.sh GUI_TESTS. Exit 77 (skipped) without Xvfb.
set -u
# Mesa and the X libraries leak at exit; the sanitizer build must not fail on that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export LUMORANT_REQUIRE_GL=1
filter='SplatGpu.*:MeshGpu.*:ModelRenderGpu.*'
for tool in xvfb-run xdpyinfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/../support/virtual_display.sh"
in_virtual_display 130 640x480x24 "$1" --gtest_filter="$filter"
