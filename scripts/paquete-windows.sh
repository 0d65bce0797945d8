#!/bin/sh
# Makes build/windows/corvane-<version>-windows-x64.zip: the console, the
# simulator and the headless monitor built for Windows with mingw-w64, the
# Qt DLLs and plugins they load (only those), the mingw runtime DLLs, the
# stand-in codec with LEEME-CODEC.txt, the artwork, the demo (scenario,
# users, speech), the user guide (guia\index.html, which "Ayuda" opens),
# demo.bat, LEEME.txt and portable.txt. Qt and Codec 2 for
# Windows come from ../shared/windows (or -DCORVANE_WINDOWS_DEPS), unpacked
# into the build tree.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=build/windows
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_QT=ON "$@"
cmake --build "$BUILD" --target corvane corvane-sim corvane-monitor tetracodec demo_voces guia

VERSION=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NOMBRE=corvane-$VERSION-windows-x64
QT="$BUILD/deps/qt6-mingw"
DIR="$BUILD/$NOMBRE"
rm -rf "$DIR" "$BUILD/$NOMBRE.zip"
mkdir -p "$DIR"

cp "$BUILD"/bin/corvane.exe "$BUILD"/bin/corvane-sim.exe "$BUILD"/bin/corvane-monitor.exe \
  "$BUILD"/bin/tetracodec.dll "$DIR/"
# Plugins the programs load: the window system, the Windows style, JPEG
# tiles (Esri's satellite layer) and TLS through Schannel.
for p in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qjpeg.dll \
  tls/qschannelbackend.dll; do
  mkdir -p "$DIR/$(dirname "$p")"
  cp "$QT/plugins/$p" "$DIR/$p"
done

# The DLLs they import, followed through Qt's own (the system's are left out).
pendientes=$(find "$DIR" -name '*.exe' -o -name '*.dll')
vistos=""
while [ -n "$pendientes" ]; do
  siguientes=""
  for f in $pendientes; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'); do
      case " $vistos " in *" $dll "*) continue ;; esac
      vistos="$vistos $dll"
      if [ -f "$QT/bin/$dll" ]; then
        cp "$QT/bin/$dll" "$DIR/"
        siguientes="$siguientes $DIR/$dll"
      fi
    done
  done
  pendientes=$siguientes
done

cp assets/radio_frontal.png assets/logo_indicativo.png "$DIR/"
mkdir -p "$DIR/demo/voces"
cp tools/sim/demo/escenario.json tools/sim/usuarios.json "$DIR/demo/"
cp "$BUILD"/share/corvane/demo/voces/*.wav "$DIR/demo/voces/" 2>/dev/null ||
  echo "paquete-windows.sh: sin espeak-ng la demo no lleva voces (las unidades emiten un tono)" >&2
# The console looks for the guide in guia\ beside corvane.exe.
cp -r "$BUILD/share/corvane/guia" "$DIR/guia"
# Texts for Windows: CRLF line ends.
for t in LEEME.txt LEEME-CODEC.txt demo.bat portable.txt; do
  sed 's/\r*$/\r/' "packaging/windows/$t" >"$DIR/$t"
done

(cd "$BUILD" && rm -f "$NOMBRE.zip" && python3 -m zipfile -c "$NOMBRE.zip" "$NOMBRE")
# What "Ayuda" opens must be in the zip.
python3 -m zipfile -l "$BUILD/$NOMBRE.zip" | grep -q "^$NOMBRE/guia/index.html " || {
  echo "paquete-windows.sh: el zip no lleva guia/index.html" >&2
  exit 1
}
echo "$BUILD/$NOMBRE.zip"
