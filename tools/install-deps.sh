#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and
# this machine lacks (chromium for the report's browser test; nodejs and npm
# when no npm is there, for the report's packages from the npm registry).
# Safe to run again: it does nothing when all is there.
# `install-deps.sh windows` installs what the Windows build and its checks
# need instead: mingw-w64 cross compilers, Wine for 64-bit and 32-bit programs
# (wine32 from the i386 architecture, which it adds), pefile, GoogleTest sources;
# `install-deps.sh fuzz` what the fuzz targets need: clang with libFuzzer.
set -euo pipefail

if [ "${1:-}" = windows ]; then
  packages=(cmake make libeigen3-dev googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
            wine wine64 wine32:i386 python3-pefile)
elif [ "${1:-}" = fuzz ]; then
  packages=(cmake make clang libclang-rt-dev libhdf5-dev)
else
  packages=(cmake make g++ libgtest-dev libbenchmark-dev libeigen3-dev nlohmann-json3-dev python3-matplotlib pkg-config
            python3-dev python3-numpy python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
            libhdf5-dev chromium python3-distributed)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The report's charting library and its browser test come from the npm
# registry through npm (build/npm); a Node.js that brings its own npm is kept.
if [ -z "${1:-}" ] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
