#!/bin/sh
# Installs what is needed, builds Corvane (release) and starts the console.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
cmake --build "$BUILD"
exec "$BUILD/bin/corvane" "$@"
