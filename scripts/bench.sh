#!/usr/bin/env bash
# Builds the benchmark program into build-bench/ (or $VELKARO_BENCH_DIR) and prints its
# table: the tool's medians beside FreeTDS's bsqldb and a bare Qt window on 127.0.0.1.
# Extra arguments go to the program, e.g. "--only repairs".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKARO_BENCH_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 --target velkaro_bench >/dev/null
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
exec "$build/bench/velkaro_bench" "$@"
