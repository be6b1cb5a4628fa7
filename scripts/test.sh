#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
cd "${VELKARO_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j 2
