#!/bin/sh
# Installs what is needed, builds everything with the sanitizers, cross-builds
# the Windows half with mingw-w64, and runs every test (the Windows programs
# under Wine) in one ctest run.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=build/test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANE_SANITIZE=ON -DCORVANE_WINDOWS=ON -DCORVANE_TESTS=ON
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" "$@"
