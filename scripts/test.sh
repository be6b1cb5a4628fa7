#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
cd "${VELKARO_BUILD_DIR:-$here/build}"
# Each run starts with empty settings and histories: certificates recorded for an earlier
# run's ports would meet this run's stand-ins, which present new ones.
rm -rf test-home
# The package's own test installs it as root and takes a minute: .ci/run runs it after.
ctest --output-on-failure -j 2 -LE package
