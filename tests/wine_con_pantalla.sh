#!/bin/sh
# Runs a Windows test program under Wine with a private X server, so that Wine
# can make windows. Nothing else may use the Wine prefix meanwhile: Wine's
# desktop process belongs to the display of whoever started it.
set -u
wineserver -w
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xvfb=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 200 ]; do
  sleep 0.1
  i=$((i + 1))
done
DISPLAY=":$(cat "$dir/display")" wine "$@"
rc=$?
wineserver -k
wineserver -w
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $rc
