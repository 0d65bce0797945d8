#!/bin/sh
# Makes build/windows/corvane-<version>-windows-x64.zip: the console, the
# simulator and the headless monitor built for Windows with mingw-w64, the
# Qt DLLs and plugins they load (only those), the mingw runtime DLLs, the
# stand-in codec with LEEME-CODEC.txt, the artwork, the demo (scenario,
# users, speech), the user guide (guia\index.html, which "Ayuda" opens),
# demo.bat, LEEME.txt and portable.txt. Qt and Codec 2 for
# Windows come from ../shared/windows (or -DCORVANE_WINDOWS_DEPS), unpacked
# into the build tree. scripts/carpeta-windows.sh lays out the folder.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=build/windows
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_QT=ON "$@"
cmake --build "$BUILD" --target corvane corvane-sim corvane-monitor tetracodec demo_voces guia

# The folder and the zip, laid out as the test run checks them.
./scripts/carpeta-windows.sh "$BUILD" "$BUILD/share/corvane" "$BUILD"
