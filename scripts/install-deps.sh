#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  # the linker of the sanitized test tree's many executables (GNU ld where it is missing)
  mold
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  libfmt-dev nlohmann-json3-dev zlib1g-dev libdeflate-dev libfast-float-dev libeigen3-dev
  libicu-dev libcurl4-openssl-dev libstb-dev libpng-dev libjpeg-dev libwebp-dev libopenh264-dev libsecret-1-dev
  # GUI
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libgtk-3-dev xdg-utils
  fonts-dejavu-core fonts-symbola
  # real-window checks and screenshots
  xvfb xdotool x11-utils imagemagick
  # a keyring daemon for the Secret Service test
  gnome-keyring
  # reference tools for benchmarks and fixtures
  python3 python3-numpy python3-pandas python3-scipy
  # the OBJ reader the mesh import is measured against
  libtinyobjloader-dev
  # rnx2rtkp: the single-point positions that the GNSS solver is checked and timed against
  rtklib
  # ffprobe and ffmpeg check the recorder's MP4 files and anchor its benchmark
  ffmpeg
  # protozero's writer encodes the vector-tile fixtures and bench tiles; its reader anchors the tile bench
  libprotozero-dev
  # cairo draws the same vector shapes as the ground-raster bench's anchor (bench only)
  libcairo2-dev
  # fr_FR.UTF-8, under which the numbers test starts the file dialogs' toolkit
  locales
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The French locale the tests run under; locale-gen builds what /etc/locale.gen lists.
if ! locale -a 2>/dev/null | grep -qix 'fr_FR\.utf-\?8'; then
  if grep -q '^# *fr_FR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(fr_FR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fr_FR\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'fr_FR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
