#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; only what is missing, so a warm
# machine spends no time here.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  clang libclang-rt-14-dev llvm
  qtbase5-dev qtbase5-dev-tools libqt5websockets5-dev qtwebengine5-dev qtdeclarative5-dev
  libqt5svg5-dev libssl-dev openssl zlib1g-dev libabsl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev zstd xdelta3 rdiff ca-certificates libmspack-dev gcab binutils
  libxcb-damage0-dev xvfb xauth xdotool x11-xserver-utils poppler-utils x11-utils fonts-dejavu-core fonts-noto-cjk fonts-tlwg-loma-ttf libxml2-utils gzip zip unzip psmisc lsof jq locales curl iproute2 sudo e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
