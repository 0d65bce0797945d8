#!/bin/sh
# Runs the libFuzzer targets (fuzz/) for as long as wanted.
#
#   scripts/fuzz.sh [--build DIR] [--segundos N] [TARGET ...]
#
# DIR is the clang tree that the test build makes (default build/test/fuzz;
# ./scripts/test.sh or `cmake --build build/test --target corvane_fuzz` builds
# it). Each TARGET (default: all of them, one after another) runs N seconds
# (default 600) from the sample inputs in fuzz/corpus/TARGET; what it learns grows
# a working corpus in DIR/corpus/TARGET, kept between runs. An input that
# makes a target fail is saved in DIR/hallazgos/TARGET/ and the script ends
# with failure after the remaining targets have run.
set -eu
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$raiz/build/test/fuzz"
segundos=600
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --segundos) segundos="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "uso: $0 [--build DIR] [--segundos N] [TARGET ...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  set -- $(sed -n 's/^ *\([a-z_]*_fuzz\).*/\1/p' "$raiz/fuzz/objetivos.cmake")
fi

fallos=0
for t in "$@"; do
  bin="$build/bin/$t"
  if [ ! -x "$bin" ]; then
    echo "$t: no está construido en $build" >&2
    fallos=1
    continue
  fi
  mkdir -p "$build/corpus/$t" "$build/hallazgos/$t"
  echo "== $t: $segundos s"
  # -timeout: one input taking this long counts as a hang; -rss_limit_mb: as
  # a leak or a runaway allocation.
  if ! "$bin" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/hallazgos/$t/" "$build/corpus/$t" "$raiz/fuzz/corpus/$t"; then
    echo "$t: FALLO; la entrada está en $build/hallazgos/$t/" >&2
    fallos=1
  fi
done
exit $fallos
