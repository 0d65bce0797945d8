#!/bin/sh
# Installs what is needed, builds Corvane (release) and makes its Debian
# package: build/release/corvane_<versión>_<arquitectura>.deb
#
#   sudo apt install ./build/release/corvane_*.deb
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
cmake --build "$BUILD"
(cd "$BUILD" && cpack -G DEB)
ls "$BUILD"/corvane_*.deb
