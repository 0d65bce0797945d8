#!/bin/sh
# carpeta-windows.sh ARBOL SHARE SALIDA
# Lays out the portable folder SALIDA/corvane-<version>-windows-x64 and packs
# it as SALIDA/corvane-<version>-windows-x64.zip from a Windows build tree
# ARBOL (bin/ with corvane.exe, corvane-sim.exe, corvane-monitor.exe and
# tetracodec.dll; deps/qt6-mingw with Qt's DLLs and plugins) and the data
# folder SHARE (demo/voces with the demo's speech, guia with the user guide).
# scripts/paquete-windows.sh uses it on its release tree, and the test run on
# the Windows half of the test build. Prints the zip's path.
set -eu
ARBOL=$1
SHARE=$2
SALIDA=$3
RAIZ=$(cd "$(dirname "$0")/.." && pwd)

VERSION=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' "$RAIZ/CMakeLists.txt")
NOMBRE=corvane-$VERSION-windows-x64
QT="$ARBOL/deps/qt6-mingw"
DIR="$SALIDA/$NOMBRE"
rm -rf "$DIR" "$SALIDA/$NOMBRE.zip"
mkdir -p "$DIR"

cp "$ARBOL"/bin/corvane.exe "$ARBOL"/bin/corvane-sim.exe "$ARBOL"/bin/corvane-monitor.exe \
  "$ARBOL"/bin/tetracodec.dll "$DIR/"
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

cp "$RAIZ"/assets/radio_frontal.png "$RAIZ"/assets/logo_indicativo.png "$DIR/"
mkdir -p "$DIR/demo/voces"
cp "$RAIZ"/tools/sim/demo/escenario.json "$RAIZ"/tools/sim/usuarios.json "$DIR/demo/"
cp "$SHARE"/demo/voces/*.wav "$DIR/demo/voces/" 2>/dev/null ||
  echo "carpeta-windows.sh: sin espeak-ng la demo no lleva voces (las unidades emiten un tono)" >&2
# The console looks for the guide in guia\ beside corvane.exe.
cp -r "$SHARE/guia" "$DIR/guia"
# Texts for Windows: CRLF line ends.
for t in LEEME.txt LEEME-CODEC.txt demo.bat portable.txt; do
  sed 's/\r*$/\r/' "$RAIZ/packaging/windows/$t" >"$DIR/$t"
done

(cd "$SALIDA" && python3 -m zipfile -c "$NOMBRE.zip" "$NOMBRE")
# What "Ayuda" opens must be in the zip.
python3 -m zipfile -l "$SALIDA/$NOMBRE.zip" | grep -q "^$NOMBRE/guia/index.html " || {
  echo "carpeta-windows.sh: el zip no lleva guia/index.html" >&2
  exit 1
}
echo "$SALIDA/$NOMBRE.zip"
