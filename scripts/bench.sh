#!/usr/bin/env bash
# Builds the benchmark programs into build-bench/ (or $VELKARO_BENCH_DIR) and prints the
# table: the tool's medians beside FreeTDS's bsqldb and a bare Qt window on 127.0.0.1.
# Extra arguments go to the program, e.g. "--only repairs". "--cli" runs velkaro-cli's
# benchmark instead (many databases on several stand-ins). "--smoke" runs both programs
# with each row once and small sizes: it fails only when a row cannot run (CI runs it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKARO_BENCH_DIR:-$here/build-bench}
bash "$here/scripts/install-deps.sh"
mkdir -p "$build"
build=$(cd "$build" && pwd)
log="$build/bench-build.log"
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
case "${1:-}" in
--cli)
    exec "$build/bench/velkaro_cli_bench"
    ;;
--smoke)
    # The network search builds private network namespaces: say so before anything runs.
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench.sh --smoke: the network search row needs root (private network namespaces);" \
             "run it as root, as CI does" >&2
        exit 1
    fi
    "$build/bench/velkaro_bench" --smoke
    "$build/bench/velkaro_cli_bench" --smoke
    # The profiling loops of docs/performance.md, once each against a stand-in of their own.
    profile() { # SCENARIO SIZE LOOP-KINDS...
        local scenario=$build/profile-$1.json out=$build/profile-$1.out kind port pid
        "$build/bench/velkaro_bench" --profile scenario "$1" "$2" >"$scenario"
        "$build/standin/sqlstandin" --listen 127.0.0.1:0 --scenario "$scenario" >"$out" &
        pid=$!
        for _ in $(seq 100); do grep -q '^tds ' "$out" && break; sleep 0.1; done
        port=$(sed -n 's/^tds 127\.0\.0\.1://p' "$out")
        shift 2
        for kind in "$@"; do
            "$build/bench/velkaro_bench" --profile loop "$kind" "$port" 1 "${n:-10}" >/dev/null ||
                { kill "$pid"; echo "bench.sh --smoke: profile loop $kind failed" >&2; exit 1; }
        done
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    }
    profile list 10 dropdown open raw concurrent-open concurrent-raw
    profile repair 50 repair repair-wide
    n=4 profile load 4 concurrent
    echo "bench.sh --smoke: every row ran"
    ;;
*)
    exec "$build/bench/velkaro_bench" "$@"
    ;;
esac
