# Shared settings of the build scripts: ccache keyed on paths relative to the checkout, so a
# clone in another folder reuses the same cache.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-/var/cache/lumorant-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Units compiled with a precompiled header are cached only with these (the header's own defines
# and time macros are in the hashed .gch). Not include_file_mtime: a header edited while a build
# runs would be hashed as it is after the compile, beside an object made from it as it was before.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR="$HOME/.cache/ccache"
JOBS="${JOBS:-$(nproc)}"

# bench_build DIR TARGET…: builds benchmark targets where they are run, in DIR (a Release tree without
# tests made on first use; a tree given by the caller keeps its settings and gets the benchmarks on).
bench_build() {
  local dir="$1"
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -DLUMORANT_BENCH=ON >/dev/null
  else
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORANT_TESTS=OFF -DLUMORANT_BENCH=ON >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS" --target "$@" >/dev/null
}
