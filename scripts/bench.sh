#!/usr/bin/env bash
# Builds the benchmark program into build-bench/ (or $VELKARO_BENCH_DIR) and prints its
# table: the tool's medians beside FreeTDS's bsqldb and a bare Qt window on 127.0.0.1.
# Extra arguments go to the program, e.g. "--only repairs". "--cli" runs velkaro-cli's
# benchmark instead (many databases on several stand-ins).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKARO_BENCH_DIR:-$here/build-bench}
log="$build/bench-build.log"
bash "$here/scripts/install-deps.sh"
mkdir -p "$build"
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j 2 --target velkaro_bench velkaro_cli_bench; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
export QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$build/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
if [ "${1:-}" = --cli ]; then
    exec "$build/bench/velkaro_cli_bench"
fi
exec "$build/bench/velkaro_bench" "$@"
