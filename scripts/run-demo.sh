#!/usr/bin/env bash
# Starts the SQL Server stand-in with the demo databases on this machine and opens
# the tool. The stand-in stops when the tool's window closes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKARO_BUILD_DIR:-$here/build}
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" --target velkaro sqlstandin

tds_port=${VELKARO_DEMO_PORT:-0}
log="$build/demo-statements.log"
ready="$build/demo-standin.out"
browser=(--browser 127.0.0.1:1434)
# Another SQL Server Browser already answers here: leave discovery to it.
if ss -Hlun 'sport = :1434' 2>/dev/null | grep -q .; then
  browser=()
fi
"$build/standin/sqlstandin" --listen "127.0.0.1:$tds_port" "${browser[@]}" \
  --scenario "$here/standin/scenarios/demo.json" --log "$log" >"$ready" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q '^tds ' "$ready" && break
  kill -0 "$standin" 2>/dev/null || { echo "the stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
endpoint=$(grep '^tds ' "$ready" | cut -d' ' -f2)
echo "SQL Server stand-in listening on $endpoint (statement log: $log)"
if [ ${#browser[@]} -gt 0 ]; then
  echo "Server: pick localhost\\DEMO from the list (or type ${endpoint/:/,}); password: see standin/scenarios/demo.json"
else
  echo "Server: type ${endpoint/:/,}; password: see standin/scenarios/demo.json"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: opening the window on a virtual one (xvfb-run)." >&2
  xvfb-run -a "$build/velkaro"
else
  "$build/velkaro"
fi
