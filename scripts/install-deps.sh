#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks, the fuzz targets (Clang and
# its libFuzzer; python3 writes their seed corpora) and the demo need.
# Idempotent: prints nothing and changes nothing when all packages are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format ccache
  clang libclang-rt-dev python3
  qt6-base-dev libqt6opengl6-dev libgl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  qt6-multimedia-dev pulseaudio pulseaudio-utils sox
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  xvfb xauth jwm x11-utils iproute2 util-linux desktop-file-utils strace time
  dpkg-dev mmdebstrap
  g++-mingw-w64-x86-64-posix wine64 googletest
  fonts-dejavu-core fonts-noto-cjk
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
