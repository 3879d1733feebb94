#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Runs apt-get only
# when something is missing, so repeated runs on a ready machine cost nothing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++
  libssl-dev libboost-all-dev libleveldb-dev libdb5.3++-dev db5.3-util
  libminiupnpc-dev nlohmann-json3-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev qt5-image-formats-plugins
  xvfb xdotool xclip icewm fonts-dejavu-core imagemagick curl dbus-daemon at-spi2-core x11-utils
  libsecp256k1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  locales
  curl openssl
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
