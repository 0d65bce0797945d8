#!/bin/sh
# Installs what is needed, builds Corvane (release) and starts it.
#
#   ./scripts/run.sh         the demo: corvane-sim on 127.0.0.1 playing the demo
#                            scenario, and the console connected to it, with a
#                            data folder of its own (build/release/demo/Corvane);
#                            the simulator stops when the console closes
#   ./scripts/run.sh --red   the console alone, with the user's own data folder,
#                            for a real network
set -eu
cd "$(dirname "$0")/.."

MODO=demo
case "${1:-}" in
  "") ;;
  --red) MODO=red ;;
  -h|--help)
    sed -n '2,9s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "run.sh: opción desconocida: $1 (use --red o nada)" >&2
    exit 2 ;;
esac

./scripts/setup.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
cmake --build "$BUILD"

if [ "$MODO" = red ]; then
  exec "$BUILD/bin/corvane"
fi

# The console takes its data folder from APPDATA ("Corvane" under it), so the
# demo never reads or writes a real installation's settings.
DEMO="$PWD/$BUILD/demo"
DATOS="$DEMO/Corvane"
EVENTOS="$DEMO/simulador.log"
mkdir -p "$DATOS"
: >"$EVENTOS"

SIM=""
para_simulador() {
  if [ -n "$SIM" ]; then
    kill "$SIM" 2>/dev/null || true
    wait "$SIM" 2>/dev/null || true
    SIM=""
  fi
}
trap para_simulador EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A free port each time; the simulator writes the demo profile for it into
# the demo's data folder (password stored protected) before it says it listens.
"$BUILD/bin/corvane-sim" --puerto 0 --usuarios tools/sim/usuarios.json \
  --escenario tools/sim/demo/escenario.json --datos-demo "$DATOS" >"$EVENTOS" &
SIM=$!

PUERTO=""
i=0
while [ -z "$PUERTO" ]; do
  if ! kill -0 "$SIM" 2>/dev/null; then
    echo "run.sh: corvane-sim no arrancó (véase arriba)" >&2
    exit 1
  fi
  i=$((i + 1))
  if [ "$i" -gt 300 ]; then
    echo "run.sh: corvane-sim no contestó en 30 s" >&2
    exit 1
  fi
  sleep 0.1
  PUERTO=$(sed -n '1s/.*"escuchando".*"puerto":\([0-9]*\).*/\1/p' "$EVENTOS")
done

echo "Demo: corvane-sim en 127.0.0.1:$PUERTO con tools/sim/demo/escenario.json"
echo "      datos de la consola: $DATOS"
echo "      eventos del simulador: $EVENTOS"
echo "      para una red real: ./scripts/run.sh --red"

estado=0
APPDATA="$DEMO" "$BUILD/bin/corvane" || estado=$?
exit "$estado"
