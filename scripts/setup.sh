#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking, packaging and the demo need.
# Idempotent: does nothing when all packages are already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libpcre3-dev nlohmann-json3-dev libxlsxwriter-dev
  libpsl-dev publicsuffix
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy libidn2-dev
  clang-14 libclang-rt-14-dev clang-format clang-tidy
  xvfb x11-apps x11-utils imagemagick openbox xdotool
  python3 parallel valgrind
  dpkg-dev file lintian help2man librsvg2-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
