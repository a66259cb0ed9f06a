#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, only when missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libtinyxml-dev libgtk2.0-dev libgtest-dev libgmock-dev
      libbenchmark-dev xvfb xdotool xauth python3
      clang libclang-rt-14-dev)  # the fuzz targets (scripts/fuzz.sh)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
