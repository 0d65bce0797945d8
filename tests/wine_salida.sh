#!/bin/sh
# Runs a Windows test program under Wine and passes its output on as it comes.
# The program that finds Wine's server stopped also starts Wine's own services
# (services.exe, explorer.exe, ...), and they inherit its standard output.
# They live as long as the server, which the other tests keep busy, and ctest
# counts a test as running while anything holds its output open: the first
# program of a run would "hang" for minutes after it ended. So the program
# writes to a file of its own, and this script ends with the program.
set -u
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null &
pid=$!
tail -s 0.2 -n +1 --pid=$pid -f "$out"
wait $pid
rc=$?
rm -f "$out"
exit $rc
